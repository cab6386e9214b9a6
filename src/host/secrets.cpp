#include "host/secrets.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <utility>

namespace penvale::host {

namespace {

// Runs a job to completion. The job may finish before the loop starts; the flag covers that.
void runJob(QKeychain::Job& job) {
  // Never fall back to a clear-text settings file: without a real keychain the key stays in
  // memory only.
  job.setInsecureFallback(false);
  job.setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

SecretResult outcome(const QKeychain::Job& job, QString value = {}) {
  switch (job.error()) {
    case QKeychain::NoError:
      return SecretResult::success(std::move(value));
    case QKeychain::EntryNotFound:
      return SecretResult::missing();
    default:
      // Locked, denied, no backend, or a failure of the backend itself: all mean the key
      // cannot be kept safely right now.
      return SecretResult::failed(job.errorString().isEmpty() ? QStringLiteral("系统密钥库不可用")
                                                              : job.errorString());
  }
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

SecretResult KeychainSecretStore::write(const QString& key, const QString& value) {
  QKeychain::WritePasswordJob job(service_);
  job.setKey(key);
  job.setTextData(value);
  runJob(job);
  // A write never "finds nothing"; a backend that says so is as unusable as a locked one.
  if (job.error() == QKeychain::EntryNotFound) return SecretResult::failed(job.errorString());
  return outcome(job);
}

SecretResult KeychainSecretStore::read(const QString& key) {
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(key);
  runJob(job);
  return outcome(job, job.error() == QKeychain::NoError ? job.textData() : QString());
}

SecretResult KeychainSecretStore::remove(const QString& key) {
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(key);
  runJob(job);
  // Removing what is not there leaves the wanted state; some backends report it, some don't.
  if (job.error() == QKeychain::EntryNotFound) return SecretResult::success();
  return outcome(job);
}

}  // namespace penvale::host
