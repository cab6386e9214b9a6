/*
 * Builds the fixed texts of the version history panel: local time stamps, count differences,
 * headings, the empty-list message and restore wording, each with "章" as the unit when none is
 * given. versionCopyText renders version HTML through chapterhtml into plain text for the
 * clipboard.
 */
#include "logic/safety/version_texts.h"

#include <QDateTime>
#include <QTextDocument>

#include "core/chapterhtml.h"

namespace penvale::safety {

namespace {

// An empty unit falls back to "章"; with unit "集" the empty-list text starts "这一集还没有历史版本。".
QString unitOr(const QString& unit) { return unit.isEmpty() ? QStringLiteral("章") : unit; }

}  // namespace

QString versionTimeText(qint64 epochMs) {
  // Uses the machine's local time zone and leaves out the year.
  return QDateTime::fromMSecsSinceEpoch(epochMs).toString(QStringLiteral("MM-dd HH:mm:ss"));
}

// The number shown is always positive: version 1200 against 1000 now gives More with "比现在多 200 字".
CountDelta countDelta(qint64 versionChars, qint64 currentChars) {
  if (versionChars == currentChars) return {CountDelta::Kind::Same, QStringLiteral("与现在相同")};
  if (versionChars > currentChars)
    return {CountDelta::Kind::More, QStringLiteral("比现在多 %1 字").arg(versionChars - currentChars)};
  return {CountDelta::Kind::Less, QStringLiteral("比现在少 %1 字").arg(currentChars - versionChars)};
}

QString charsText(qint64 chars) { return QStringLiteral("%1 字").arg(chars); }

QString emptyListText(const QString& unit) {
  return QStringLiteral("这一%1还没有历史版本。\n继续写几分钟再来看。").arg(unitOr(unit));
}

QString versionHeading(qint64 createdAt, qint64 chars) {
  return QStringLiteral("历史版本 · %1 · %2").arg(versionTimeText(createdAt), charsText(chars));
}

QString currentHeading(qint64 chars) { return QStringLiteral("当前 · %1").arg(charsText(chars)); }

QString previewHeading(qint64 createdAt, qint64 chars) {
  return QStringLiteral("%1 · %2").arg(versionTimeText(createdAt), charsText(chars));
}

QString versionFootText(const QString& unit) {
  return QStringLiteral("只覆盖这一%1，其它内容不受影响").arg(unitOr(unit));
}

QString restoreQuestion(const QString& unit) {
  return QStringLiteral("用这一版覆盖当前正文？只影响这一%1，当前内容仍留在历史里。").arg(unitOr(unit));
}

QString shownParagraph(const QString& text) { return text.isEmpty() ? kEmptyParagraph : text; }

QString versionCopyText(const QString& html) {
  // Rendered through the program's own reader, so block ends become line breaks and
  // nothing in the HTML is loaded or run.
  QTextDocument doc;
  chapterhtml::read(&doc, html);
  QString text = doc.toPlainText();
  // No-break spaces become plain spaces so the copied text carries none.
  text.replace(QChar::Nbsp, u' ');
  return text.trimmed();
}

}  // namespace penvale::safety
