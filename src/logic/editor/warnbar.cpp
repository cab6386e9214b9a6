/*
 * Builds the warning-bar rows for watched characters that the chapter text mentions, then filters
 * them by what the author dismissed or has already seen raised twice. liveWarnings gives each row
 * a key. WarnBarState::show drops dismissed keys, counts each fresh appearance in raised_, and
 * records the keys now shown, so a row that stays visible is not counted again.
 */
#include "logic/editor/warnbar.h"

namespace penvale::editor {

namespace {

QString stateText(const WatchedChar& c) {
  if (!c.stateText.trimmed().isEmpty()) return c.stateText;
  if (c.state == u"alive") return QStringLiteral("在世");
  if (c.state == u"hurt") return QStringLiteral("受伤");
  if (c.state == u"missing") return QStringLiteral("失踪");
  if (c.state == u"dead") return QStringLiteral("已死");
  return QStringLiteral("状态不明");
}

}  // namespace

QList<WarnRow> liveWarnings(const QString& text, const QList<WatchedChar>& watch, int chapterNo,
                            const QString& recent, const QSet<QString>& dismissed, bool deadOnly) {
  QList<WarnRow> rows;
  for (const WatchedChar& c : watch) {
    // Stops after two rows, so characters earlier in watch take precedence.
    if (rows.size() >= 2) break;
    QStringList words{c.name};
    words += c.aliases;
    QString hit;
    for (const QString& w : std::as_const(words)) {
      const QString word = w.trimmed();
      // Words shorter than two characters are skipped, so a one-character alias never matches.
      if (word.size() >= 2 && text.contains(word)) {
        hit = word;
        break;
      }
    }
    if (hit.isEmpty()) continue;
    const bool dead = c.state == u"dead";
    // For a dead character the key ends in the chapter of death, so one dismissal covers every
    // alias. For others it ends in the matched word, so each alias is dismissed separately.
    const QString key = c.name + u'\x1f' + (dead ? QString::number(c.ch) : hit);
    if (dismissed.contains(key)) continue;
    const QString what =
        hit == c.name ? QStringLiteral("这个名字") : QStringLiteral("「") + hit + QStringLiteral("」");
    // A death before this chapter (ch 3, chapterNo 5) warns even right after loading or with
    // deadOnly. A ch of 0 or a later chapter falls through.
    if (dead && c.ch > 0 && c.ch < chapterNo) {
      rows.append(
          {key,
           QStringLiteral("%1 在第 %2 章已经死亡，本章又写到%3。").arg(c.name, QString::number(c.ch), what),
           true});
      continue;
    }
    // Every remaining row needs the just-typed text to contain the matched word.
    if (deadOnly || recent.isEmpty() || !recent.contains(hit)) continue;
    if (dead) {
      rows.append(
          {key, QStringLiteral("资料库里 %1 标的是「%2」，%3已经出场过了。").arg(c.name, stateText(c), what),
           true});
    } else {
      const QString role = c.role.trimmed().isEmpty() ? QStringLiteral("身份未填") : c.role;
      rows.append({key,
                   QStringLiteral("已认出 %1：%2 · %3 · 首见第 %4 章")
                       .arg(c.name, role, stateText(c), QString::number(c.firstCh)),
                   false});
    }
  }
  return rows;
}

void WarnBarState::reset() {
  dismissed_.clear();
  shown_.clear();
  raised_.clear();
}

QList<WarnRow> WarnBarState::show(const QList<WarnRow>& rows) {
  QList<WarnRow> out;
  QSet<QString> nowShown;
  for (const WarnRow& r : rows) {
    if (dismissed_.contains(r.key)) continue;
    if (!shown_.contains(r.key)) {
      int& n = raised_[r.key];
      // A key that disappeared and comes back for a third time is dropped. A key still shown from
      // the last call is not counted again.
      if (n >= 2) continue;
      ++n;
    }
    nowShown.insert(r.key);
    out.append(r);
  }
  shown_ = nowShown;
  return out;
}

}  // namespace penvale::editor
