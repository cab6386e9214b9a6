/*
 * Lists the known services, builds and normalises profiles, and converts them to and from the
 * stored JSON record. It also answers whether a profile can be used and where its requests go.
 * profileFromJson lays a record over defaultProfile() and ends in normalizeProfile, while
 * profileRecord writes every field except the keys. Readiness checks, key lists and backup parsing
 * use trimAll, so a key pasted with odd blanks compares equal to a clean one.
 */
#include "logic/ai/profiles.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace penvale::ai {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// White space as the author may paste it: ASCII, no-break and ideographic spaces.
bool hasSpace(const QString& text) {
  for (const QChar c : text)
    if (c.isSpace() || c == QChar(0x3000)) return true;
  return false;
}

QString trimAll(const QString& text) {
  // QString::trimmed() keeps U+3000 and U+FEFF, which arrive with pasted keys.
  qsizetype b = 0, e = text.size();
  // Example: a key pasted as U+FEFF, "sk-1", U+3000 comes back as "sk-1".
  auto blank = [](QChar c) { return c.isSpace() || c == QChar(0x3000) || c == QChar(0xFEFF); };
  while (b < e && blank(text.at(b))) ++b;
  while (e > b && blank(text.at(e - 1))) --e;
  return text.mid(b, e - b);
}

}  // namespace

// Built once on first call and returned by reference. defaultProfile() takes the first row, so the
// order matters, and the custom row has no address or model to prefill.
const QList<ProviderRow>& providers() {
  static const QList<ProviderRow> rows = {
      {s("ark"), s("豆包 · 方舟"), s("https://ark.cn-beijing.volces.com/api/v3"), s("doubao-seed-1-6-251015"),
       s("模型填方舟控制台的「接入点 ID」（ep-xxxx）或模型名")},
      {s("deepseek"), s("DeepSeek"), s("https://api.deepseek.com/v1"), s("deepseek-chat"), {}},
      {s("openai"), s("OpenAI"), s("https://api.openai.com/v1"), s("gpt-4o-mini"), {}},
      {s("moonshot"), s("Kimi 月之暗面"), s("https://api.moonshot.cn/v1"), s("moonshot-v1-8k"), {}},
      {s("dashscope"),
       s("通义千问（兼容模式）"),
       s("https://dashscope.aliyuncs.com/compatible-mode/v1"),
       s("qwen-plus"),
       {}},
      {s("zhipu"), s("智谱 GLM"), s("https://open.bigmodel.cn/api/paas/v4"), s("glm-4-flash"), {}},
      {s("ollama"), s("本地 Ollama"), s("http://127.0.0.1:11434/v1"), s("qwen2.5:7b"),
       s("自己机器上跑的模型，key 留空即可")},
      {s("custom"), s("自定义（OpenAI 兼容）"), {}, {}, {}},
  };
  return rows;
}

const QList<ProviderRow>& imageProviders() {
  static const QList<ProviderRow> rows = {
      {s("ark"), s("方舟 · 豆包出图"), s("https://ark.cn-beijing.volces.com/api/v3"), {}, {}},
      {s("silicon"), s("硅基流动"), s("https://api.siliconflow.cn/v1"), {}, {}},
      {s("ai302"), s("302.AI"), s("https://api.302.ai/v1"), {}, {}},
      {s("imgcustom"), s("自定义出图"), {}, {}, {}},
  };
  return rows;
}

// Text rows are searched first, so a key present in both tables, such as "ark", yields the text
// row together with its model.
std::optional<ProviderRow> providerRow(const QString& key) {
  for (const ProviderRow& r : providers())
    if (r.key == key) return r;
  for (const ProviderRow& r : imageProviders())
    if (r.key == key) return r;
  return std::nullopt;
}

QString providerLabel(const QString& key) {
  const auto row = providerRow(key);
  return row ? row->label : key;
}

ModelProfile defaultProfile() {
  ModelProfile p;
  const ProviderRow& ark = providers().front();
  p.provider = ark.key;
  p.baseUrl = ark.baseUrl;
  p.model = ark.model;
  return p;
}

// Custom profiles are named by their model, or by a fixed label when the model is blank. Other
// profiles use the provider's label, with " · model" added when the model differs from the row's
// preset. For a key with no row, the key itself is the label and any model is added.
QString defaultProfileName(const ModelProfile& p) {
  if (p.provider == QLatin1String("custom")) {
    const QString model = p.model.trimmed();
    return model.isEmpty() ? s("自定义接入") : model;
  }
  const auto row = providerRow(p.provider);
  const QString label = row ? row->label : p.provider;
  const QString model = p.model.trimmed();
  if (!model.isEmpty() && (!row || model != row->model)) return label + s(" · ") + model;
  return label;
}

ModelProfile normalizeProfile(ModelProfile p) {
  // Any kind other than "image" becomes "text", including the empty kind that profileFromJson
  // yields when the field is absent. Empty backup keys are dropped, but keys made only of spaces
  // stay. Temperature is clamped, so 1.4 becomes 1.0 and -0.2 becomes 0.0. A maxTokens or timeout
  // of zero or less falls back to 2000 or 90.
  if (p.kind != QLatin1String("image")) p.kind = QStringLiteral("text");
  QStringList backups;
  for (const QString& k : std::as_const(p.backupKeys))
    if (!k.isEmpty()) backups << k;
  p.backupKeys = backups;
  p.temperature = std::clamp(p.temperature, 0.0, 1.0);
  if (p.maxTokens <= 0) p.maxTokens = 2000;
  if (p.timeout <= 0) p.timeout = 90;
  if (p.name.trimmed().isEmpty()) p.name = defaultProfileName(p);
  return p;
}

// lastOkAt and lastLatency are written only when set, as JSON numbers.
QJsonObject profileRecord(const ModelProfile& p) {
  QJsonObject o{{u"id"_qs, p.id},
                {u"name"_qs, p.name},
                {u"kind"_qs, p.kind},
                {u"provider"_qs, p.provider},
                {u"enabled"_qs, p.enabled},
                {u"baseUrl"_qs, p.baseUrl},
                {u"model"_qs, p.model},
                {u"imageModel"_qs, p.imageModel},
                {u"temperature"_qs, p.temperature},
                {u"maxTokens"_qs, p.maxTokens},
                {u"timeout"_qs, p.timeout}};
  if (p.lastOkAt) o.insert(u"lastOkAt"_qs, double(*p.lastOkAt));
  if (p.lastLatency) o.insert(u"lastLatency"_qs, double(*p.lastLatency));
  return o;
}

ModelProfile profileFromJson(const QJsonObject& o) {
  ModelProfile p = defaultProfile();
  // A text field accepts a string or a number, so an id stored as 17 reads back as "17". Any other
  // type keeps the default value.
  auto text = [&](const QString& name, QString& field) {
    const QJsonValue v = o.value(name);
    if (v.isString())
      field = v.toString();
    else if (v.isDouble())
      field = QString::number(v.toDouble());
  };
  text(u"id"_qs, p.id);
  text(u"name"_qs, p.name);
  text(u"provider"_qs, p.provider);
  text(u"baseUrl"_qs, p.baseUrl);
  text(u"model"_qs, p.model);
  text(u"imageModel"_qs, p.imageModel);
  text(u"apiKey"_qs, p.apiKey);
  p.kind = o.value(u"kind"_qs).toString();
  if (o.value(u"enabled"_qs).isBool()) p.enabled = o.value(u"enabled"_qs).toBool();
  if (o.value(u"temperature"_qs).isDouble()) p.temperature = o.value(u"temperature"_qs).toDouble();
  if (o.value(u"maxTokens"_qs).isDouble()) p.maxTokens = o.value(u"maxTokens"_qs).toInt();
  if (o.value(u"timeout"_qs).isDouble()) p.timeout = o.value(u"timeout"_qs).toInt();
  for (const QJsonValue& k : o.value(u"backupKeys"_qs).toArray())
    if (k.isString()) p.backupKeys << k.toString();
  if (o.value(u"lastOkAt"_qs).isDouble()) p.lastOkAt = qint64(o.value(u"lastOkAt"_qs).toDouble());
  if (o.value(u"lastLatency"_qs).isDouble()) p.lastLatency = qint64(o.value(u"lastLatency"_qs).toDouble());
  return normalizeProfile(p);
}

bool needsKey(const QString& provider) {
  return provider != QLatin1String("ollama") && provider != QLatin1String("custom");
}

bool isProfileReady(const ModelProfile& p) {
  return p.enabled && !p.baseUrl.trimmed().isEmpty() && !p.model.trimmed().isEmpty() &&
         (!trimAll(p.apiKey).isEmpty() || !needsKey(p.provider));
}

// The checks run in a fixed order, so a disabled profile reports that before any missing field.
QString profileStatus(const ModelProfile& p) {
  if (!p.enabled) return s("未启用");
  if (trimAll(p.apiKey).isEmpty() && needsKey(p.provider)) return s("缺 API Key");
  if (p.baseUrl.trimmed().isEmpty()) return s("缺接口地址");
  if (p.model.trimmed().isEmpty()) return s("缺模型名");
  return s("已接入");
}

QString notReadyMessage(const ModelProfile& p) { return s("模型还没配好：") + profileStatus(p); }

// Never empty: with no keys the list holds one empty string, so a caller looping over keys still
// makes one attempt. Example: main " k1 " with backups "k1" and "k2" gives "k1", "k2".
QStringList keyList(const ModelProfile& p) {
  QStringList keys;
  auto add = [&](const QString& k) {
    const QString t = trimAll(k);
    if (!t.isEmpty() && !keys.contains(t)) keys << t;
  };
  add(p.apiKey);
  for (const QString& k : p.backupKeys) add(k);
  if (keys.isEmpty()) keys << QString();
  return keys;
}

namespace {
QString withoutTrailingSlashes(QString url) {
  url = url.trimmed();
  while (url.endsWith(u'/')) url.chop(1);
  return url;
}
}  // namespace

// Example: a base ending in "/v1/" loses the slash and gets "/chat/completions" appended. A base
// that already ends in that tail is kept as it is.
QString chatAddress(const QString& baseUrl) {
  const QString url = withoutTrailingSlashes(baseUrl);
  const QString tail = QStringLiteral("/chat/completions");
  return url.endsWith(tail) ? url : url + tail;
}

// A chat address is cut back first, so a base ending in "/v1/chat/completions" gives
// "/v1/images/generations".
QString imageAddress(const QString& baseUrl) {
  QString url = withoutTrailingSlashes(baseUrl);
  const QString chat = QStringLiteral("/chat/completions");
  if (url.endsWith(chat)) url.chop(chat.size());
  const QString tail = QStringLiteral("/images/generations");
  return url.endsWith(tail) ? url : url + tail;
}

// The key is checked untrimmed, so a trailing newline from pasting triggers the space warning. For
// image profiles the model checked is imageModel, and model otherwise.
QList<FieldNote> checkProfileFields(const ModelProfile& p) {
  QList<FieldNote> notes;
  const QString warn = QStringLiteral("warn"), info = QStringLiteral("info");
  static const QRegularExpression prefix(QStringLiteral("^[a-z]{2}-"));
  static const QRegularExpression quotes(QString::fromUtf8("[\"'“”‘’]"));
  static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression chatTail(QStringLiteral("/chat/completions/?$"),
                                           QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression twoVersions(QStringLiteral("/v\\d+/v\\d+(/|$)"),
                                              QRegularExpression::CaseInsensitiveOption);
  const QString key = p.apiKey;
  const QString url = p.baseUrl.trimmed();
  // A key that starts with two lowercase letters and a hyphen is exempt from the space warning.
  if (hasSpace(key) && !prefix.match(key).hasMatch())
    notes.append({warn, s("Key 里有空格或换行，八成是复制时带进来的，删掉再存。")});
  if (quotes.match(key).hasMatch()) notes.append({warn, s("Key 里混进了引号，只保留 sk- 开头那串字符。")});
  if (!url.isEmpty() && !scheme.match(url).hasMatch())
    notes.append({warn, s("接口地址要以 http:// 或 https:// 开头。")});
  if (chatTail.match(url).hasMatch())
    notes.append({info, s("地址已经写到 /chat/completions 了，程序会自动补，保留到上一级更稳。")});
  if (twoVersions.match(url).hasMatch()) notes.append({warn, s("地址里出现了两次版本号，删掉多余的一段。")});
  const QString model = p.isImage() ? p.imageModel : p.model;
  if (model.trimmed().isEmpty()) notes.append({warn, s("模型名不能空。")});
  if (p.maxTokens > 4096 &&
      (p.provider == QLatin1String("deepseek") || p.provider == QLatin1String("moonshot")))
    notes.append({info, s("这家默认最大输出多在 4K 上下，填太高会被 400 拒，建议 2000。")});
  if (p.timeout < 30) notes.append({info, s("超时低于 30 秒，长一点的章节容易被掐断。")});
  return notes;
}

QStringList parseBackupKeys(const QString& text, const QString& mainKey) {
  const QString main = trimAll(mainKey);
  QStringList keys;
  // Splits on newlines only; a trailing carriage return is removed by trimAll. Keys keep the order
  // they first appear in, and the main key is compared trimmed.
  for (const QString& line : text.split(u'\n')) {
    const QString k = trimAll(line);
    if (!k.isEmpty() && k != main && !keys.contains(k)) keys << k;
  }
  return keys;
}

}  // namespace penvale::ai
