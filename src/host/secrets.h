#pragma once
// API keys and account tokens live only in the operating system's protected store. Callers
// must tell "nothing stored" from "store unavailable": the latter means the key can only be
// kept in memory for this run, and the author is told so.
#include <QString>
#include <utility>

namespace penvale::host {

struct SecretResult {
  enum class Status { Ok, NotFound, Unavailable };
  Status status = Status::Unavailable;
  QString value;  ///< the secret, for a successful read only
  QString error;  ///< the store's own text when unavailable; never contains the secret

  bool ok() const { return status == Status::Ok; }
  bool notFound() const { return status == Status::NotFound; }
  bool unavailable() const { return status == Status::Unavailable; }

  static SecretResult success(QString value = {}) { return {Status::Ok, std::move(value), {}}; }
  static SecretResult missing() { return {Status::NotFound, {}, {}}; }
  static SecretResult failed(QString error) { return {Status::Unavailable, {}, std::move(error)}; }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretResult write(const QString& key, const QString& value) = 0;
  /// NotFound when nothing is stored under `key`. Some stores answer NotFound while locked,
  /// so a read alone cannot prove the store is usable; a write can.
  virtual SecretResult read(const QString& key) = 0;
  /// Ok also when nothing was stored: the system keychain does not tell the two apart.
  virtual SecretResult remove(const QString& key) = 0;
};

/// The system keychain (Credential Manager on Windows, Secret Service on Linux). Each call
/// blocks in a local event loop until the keychain answers, so it needs a running
/// QCoreApplication and must be called from the thread that owns it.
class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("com.penvale.app"));
  SecretResult write(const QString& key, const QString& value) override;
  SecretResult read(const QString& key) override;
  SecretResult remove(const QString& key) override;

 private:
  QString service_;
};

}  // namespace penvale::host
