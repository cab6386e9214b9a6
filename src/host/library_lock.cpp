/*
 * Wraps a QLockFile with a fixed name in the data folder and turns its outcome into three states,
 * plus the holder's process id or an error text.
 */
#include "host/library_lock.h"

#include <QDir>
#include <QLockFile>

namespace penvale::host {

LibraryLock::LibraryLock(const QString& dataDir)
    : path_(QDir(dataDir).filePath(kLibraryLockName.toString())), file_(std::make_unique<QLockFile>(path_)) {
  // A window may run for days: only a dead holder makes the lock stale, never its age.
  file_->setStaleLockTime(0);
}

LibraryLock::~LibraryLock() { release(); }

// The last outcome is cleared first. When this object already holds the lock, the answer is Taken
// without locking again. For a lock held elsewhere, the holder's pid stays 0 when the lock info
// cannot be read.
LibraryLock::State LibraryLock::take(int waitMs) {
  holderPid_ = 0;
  error_.clear();
  if (file_->isLocked()) return State::Taken;
  if (file_->tryLock(waitMs)) return State::Taken;
  switch (file_->error()) {
    case QLockFile::LockFailedError: {
      QString host, app;
      qint64 pid = 0;
      if (file_->getLockInfo(&pid, &host, &app)) holderPid_ = pid;
      return State::HeldByOther;
    }
    case QLockFile::PermissionError:
      error_ = QStringLiteral("没有权限在数据目录里建立锁文件：") + QDir::toNativeSeparators(path_);
      return State::Failed;
    default:
      error_ = QStringLiteral("建立锁文件失败：") + QDir::toNativeSeparators(path_);
      return State::Failed;
  }
}

bool LibraryLock::held() const { return file_->isLocked(); }

void LibraryLock::release() {
  if (file_->isLocked()) file_->unlock();
}

}  // namespace penvale::host
