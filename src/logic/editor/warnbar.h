#pragma once
// The live warning bar ("落笔提示"): which watched characters the chapter mentions, and
// what the author should be told about them.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace penvale::editor {

struct WatchedChar {
  QString name;
  QStringList aliases;
  int ch = 0;     // chapter of death, 0 when none
  QString state;  // "alive", "hurt", "missing", "dead" or "unknown"
  QString stateText;
  QString role;
  int firstCh = 0;
};

struct WarnRow {
  QString key;
  QString text;
  bool warning = false;  // false: a note
};

inline const QString kWarnBarTitle = QStringLiteral("落笔提示");
inline const QString kWarnDismiss = QStringLiteral("知道了");
inline const QString kWarnDismissTip = QStringLiteral("这条我知道了，本章不再提示");

/// At most two rows. `recent` is the text just typed (empty right after loading);
/// `deadOnly` leaves out everything but the warnings about characters already dead.
QList<WarnRow> liveWarnings(const QString& text, const QList<WatchedChar>& watch, int chapterNo,
                            const QString& recent, const QSet<QString>& dismissed, bool deadOnly);

/// Which rows the bar shows over one chapter load: a row disappears when its key is
/// dismissed, and the same warning is raised at most twice (it may come back after the text
/// that caused it was deleted, but not a third time).
class WarnBarState {
 public:
  void reset();
  void dismiss(const QString& key) { dismissed_.insert(key); }
  const QSet<QString>& dismissed() const { return dismissed_; }
  /// Filters freshly computed rows and remembers what is shown.
  QList<WarnRow> show(const QList<WarnRow>& rows);

 private:
  QSet<QString> dismissed_;
  QSet<QString> shown_;
  QHash<QString, int> raised_;
};

}  // namespace penvale::editor
