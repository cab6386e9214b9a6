#pragma once
// Model profiles: one saved connection to an OpenAI-compatible service the author brings,
// the tables of known services, and the checks that say whether a profile can be used.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace penvale::ai {

struct ModelProfile {
  QString id;
  QString name;
  QString kind = QStringLiteral("text");  // "text" or "image"
  QString provider = QStringLiteral("ark");
  bool enabled = false;
  QString baseUrl;
  QString apiKey;
  QStringList backupKeys;
  QString model;
  QString imageModel;
  double temperature = 0.35;
  int maxTokens = 2000;
  int timeout = 90;  // seconds
  std::optional<qint64> lastOkAt;
  std::optional<qint64> lastLatency;

  bool isImage() const { return kind == QLatin1String("image"); }
  bool operator==(const ModelProfile&) const = default;
};

struct ProviderRow {
  QString key;
  QString label;
  QString baseUrl;
  QString model;
  QString hint;
};

/// Text services offered in the panel; "custom" last, with no address or model.
const QList<ProviderRow>& providers();
/// Image services offered in the panel (no default model).
const QList<ProviderRow>& imageProviders();
/// The text row with this key, else the image preset with it, else none.
std::optional<ProviderRow> providerRow(const QString& key);
/// Display name of a provider key; the key itself when unknown.
QString providerLabel(const QString& key);

/// A new profile: provider "ark" with its address and model, switched off, no keys.
ModelProfile defaultProfile();
QString defaultProfileName(const ModelProfile& p);
/// Brings a stored or edited profile into shape (see the field rules); never fills `id`.
ModelProfile normalizeProfile(ModelProfile p);

/// The record kept in the key–value store: every field except the keys.
QJsonObject profileRecord(const ModelProfile& p);
/// Reads a record laid over the defaults and normalises it. Keys in the record (older data)
/// are read too, so a caller can move them into the keychain.
ModelProfile profileFromJson(const QJsonObject& o);

bool needsKey(const QString& provider);
bool isProfileReady(const ModelProfile& p);
QString profileStatus(const ModelProfile& p);
/// "模型还没配好：{status}"
QString notReadyMessage(const ModelProfile& p);

/// The trimmed main key and backup keys, duplicates removed; one empty key when none.
QStringList keyList(const ModelProfile& p);
QString chatAddress(const QString& baseUrl);
QString imageAddress(const QString& baseUrl);

struct FieldNote {
  QString level;  // "warn" or "info"
  QString text;
  bool operator==(const FieldNote&) const = default;
};
QList<FieldNote> checkProfileFields(const ModelProfile& p);

/// Backup keys from the panel's text box: one a line, trimmed, without blanks, the main key
/// and repeats.
QStringList parseBackupKeys(const QString& text, const QString& mainKey);

}  // namespace penvale::ai
