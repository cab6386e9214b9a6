#pragma once
// One writer per library: the window holds this lock for as long as it runs, and a command
// that writes (a backup) holds it while it writes. A lock left by a process that died is
// taken over; a lock of a live process is never taken, however old it is.
#include <QString>
#include <QStringView>
#include <memory>

class QLockFile;

namespace penvale::host {

inline constexpr QStringView kLibraryLockName = u"penvale.lock";
/// How long the window waits for a command that holds the lock before it gives up.
inline constexpr int kWindowLockWaitMs = 5000;

class LibraryLock {
 public:
  enum class State { Taken, HeldByOther, Failed };

  /// The lock file of the library in `dataDir`; nothing is taken yet.
  explicit LibraryLock(const QString& dataDir);
  /// Gives the lock back when it was taken.
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  /// Tries for up to `waitMs` milliseconds (0: once).
  State take(int waitMs = 0);
  bool held() const;
  void release();
  /// The process holding the lock (0 when unknown), after `take` answered HeldByOther.
  qint64 holderPid() const { return holderPid_; }
  /// The system's reason, after `take` answered Failed.
  QString error() const { return error_; }
  QString path() const { return path_; }

 private:
  QString path_;
  std::unique_ptr<QLockFile> file_;
  qint64 holderPid_ = 0;
  QString error_;
};

}  // namespace penvale::host
