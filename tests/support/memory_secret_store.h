#pragma once
// A secret store in memory for tests, with a switch that makes it behave like a locked or
// missing keychain.
#include <QHash>
#include <QString>
#include <utility>

#include "host/secrets.h"

namespace penvale::testing {

class MemorySecretStore final : public host::SecretStore {
 public:
  /// While unavailable, every call fails the way an unusable keychain does.
  void setUnavailable(bool on, QString error = QStringLiteral("keychain locked")) {
    unavailable_ = on;
    error_ = std::move(error);
  }
  host::SecretResult write(const QString& key, const QString& value) override {
    ++calls_;
    if (unavailable_) return host::SecretResult::failed(error_);
    secrets_.insert(key, value);
    return host::SecretResult::success();
  }
  host::SecretResult read(const QString& key) override {
    ++calls_;
    if (unavailable_) return host::SecretResult::failed(error_);
    const auto it = secrets_.constFind(key);
    return it == secrets_.cend() ? host::SecretResult::missing() : host::SecretResult::success(*it);
  }
  host::SecretResult remove(const QString& key) override {
    ++calls_;
    if (unavailable_) return host::SecretResult::failed(error_);
    secrets_.remove(key);
    return host::SecretResult::success();
  }

  /// What is stored, for tests that check a key landed (or did not land) in the store.
  const QHash<QString, QString>& contents() const { return secrets_; }
  int callCount() const { return calls_; }

 private:
  QHash<QString, QString> secrets_;
  bool unavailable_ = false;
  QString error_;
  int calls_ = 0;
};

}  // namespace penvale::testing
