#include "logic/cover/cover_prompt.h"

#include <QHash>
#include <mutex>

#include "core/resources.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initCoverPrompts() { Q_INIT_RESOURCE(cover_prompts); }

namespace penvale::cover {

namespace {

QString coverResource(const QString& name) {
  static std::once_flag once;
  std::call_once(once, initCoverPrompts);
  return resources::text(QStringLiteral(":/cover/") + name);
}

/// Lines of a resource split at their tabs; blank lines skipped.
QList<QStringList> coverResourceRows(const QString& name) {
  QList<QStringList> rows;
  for (const QString& line : coverResource(name).split(u'\n'))
    if (line.contains(u'\t')) rows << line.split(u'\t');
  return rows;
}

const QHash<QString, QString>& coverPieces() {
  static const QHash<QString, QString> pieces = [] {
    QHash<QString, QString> out;
    for (const QStringList& row : coverResourceRows(QStringLiteral("cover_prompt.txt")))
      out.insert(row.at(0), row.mid(1).join(u'\t'));
    return out;
  }();
  return pieces;
}

/// The piece `key` with one slot filled; a value holding braces is never read as a slot.
QString coverPiece(const QString& key, const QString& slot = {}, const QString& value = {}) {
  QString text = coverPieces().value(key);
  if (!slot.isEmpty()) {
    const QString marker = u'{' + slot + u'}';
    const qsizetype at = text.indexOf(marker);
    if (at >= 0) text.replace(at, marker.size(), value);
  }
  return text;
}

}  // namespace

const QList<CoverStyle>& coverStyles() {
  static const QList<CoverStyle> styles = [] {
    QList<CoverStyle> out;
    for (const QStringList& row : coverResourceRows(QStringLiteral("cover_styles.txt")))
      if (row.size() == 4) out << CoverStyle{row.at(0), row.at(1), row.at(2), row.at(3)};
    return out;
  }();
  return styles;
}

const CoverStyle& coverStyleAt(int index) {
  const QList<CoverStyle>& styles = coverStyles();
  return index >= 0 && index < styles.size() ? styles.at(index) : styles.first();
}

QString coverPrompt(const QString& title, WorkKind kind, const QString& gist, const CoverStyle& style,
                    int variant) {
  const QString kindText =
      coverPiece(kind == WorkKind::Script ? QStringLiteral("kindScript") : QStringLiteral("kindNovel"));
  // The title goes in after the kind, so a title holding "{kind}" stays as written.
  QString out = coverPiece(QStringLiteral("head"), QStringLiteral("kind"), kindText);
  const qsizetype at = out.indexOf(QLatin1String("{title}"));
  if (at >= 0) out.replace(at, 7, title);
  if (!gist.trimmed().isEmpty())
    out += coverPiece(QStringLiteral("gist"), QStringLiteral("gist"), gist.trimmed());
  out += coverPiece(QStringLiteral("style"), QStringLiteral("art"), style.art);
  out += coverPiece(QStringLiteral("frame"));
  out += coverPiece(QStringLiteral("avoid"));
  const int v = ((variant % kCoverVariants) + kCoverVariants) % kCoverVariants;
  if (v > 0) out += coverPiece(QStringLiteral("variant%1").arg(v)) + QStringLiteral("。");
  return out;
}

}  // namespace penvale::cover
