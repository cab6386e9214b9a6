/*
 * Reads a model's answer as JSON by trying several readings of it in turn. The readings are the
 * trimmed answer with every code-fence marker removed, the same text with curly quotes made
 * straight, and, for each of those, the span between its outermost brackets. Each reading is
 * repaired before parsing, and the first one that parses to an object or array is returned.
 */
#include "logic/ai/json_answer.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace penvale::ai {

namespace {

bool isJsonSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Raw control characters inside strings are escaped; a comma before "}" or "]" is dropped,
// but only outside strings, where it is a syntax slip and not the author's text.
QString repair(const QString& text) {
  QString out;
  out.reserve(text.size());
  // escaped holds only for the one character after a backslash inside a string, so an escaped
  // quote does not end the string.
  bool inString = false, escaped = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (inString) {
      if (escaped) {
        escaped = false;
        out += c;
      } else if (c == u'\\') {
        escaped = true;
        out += c;
      } else if (c == u'"') {
        inString = false;
        out += c;
      } else if (c == u'\n') {
        out += u"\\n";
      } else if (c == u'\t') {
        out += u"\\t";
      } else if (c != u'\r') {
        out += c;
      }
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == u',') {
      qsizetype j = i + 1;
      while (j < text.size() && isJsonSpace(text.at(j))) ++j;
      // Example: [1, 2 ,\n] loses the comma before ] and parses as [1,2]; a comma followed by
      // another value is kept.
      if (j < text.size() && (text.at(j) == u'}' || text.at(j) == u']')) continue;
    }
    out += c;
  }
  return out;
}

std::optional<QString> slice(const QString& text, QChar open, QChar close) {
  const qsizetype from = text.indexOf(open);
  const qsizetype to = text.lastIndexOf(close);
  // None when either bracket is missing, or when the last closer comes before the first opener.
  if (from < 0 || to <= from) return std::nullopt;
  return text.mid(from, to - from + 1);
}

}  // namespace

std::optional<QJsonValue> readJsonAnswer(const QString& answer) {
  static const QRegularExpression fenceWithTag(QStringLiteral("```(?:json)?"),
                                               QRegularExpression::CaseInsensitiveOption);
  QString text = answer.trimmed();
  text.replace(fenceWithTag, QString());
  text = text.trimmed();

  QString straight = text;
  straight.replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
  straight.replace(QChar(0x2018), u'\'').replace(QChar(0x2019), u'\'');

  // Order is priority: the unsliced texts come first, so an answer that is already pure JSON is
  // taken whole.
  QStringList candidates{text, straight};
  for (const QString& base : {text, straight}) {
    auto object = slice(base, u'{', u'}');
    auto array = slice(base, u'[', u']');
    // The bracket that opens first encloses the other: "[{…}]" is an array, not its first item.
    if (array && base.indexOf(u'[') < base.indexOf(u'{')) std::swap(object, array);
    if (object) candidates << *object;
    if (array) candidates << *array;
  }
  for (const QString& c : std::as_const(candidates)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(repair(c).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) continue;
    if (doc.isObject()) return QJsonValue(doc.object());
    if (doc.isArray()) return QJsonValue(doc.array());
  }
  return std::nullopt;
}

QString jsonRetryUserMessage(const QString& user, const QString& why) {
  return user + QStringLiteral("\n\n上一次的输出不合格：") + why +
         QStringLiteral("。请严格按 JSON schema 重出一版，不要解释。");
}

QString notJsonReason() { return QStringLiteral("不是能解析的 JSON"); }

}  // namespace penvale::ai
