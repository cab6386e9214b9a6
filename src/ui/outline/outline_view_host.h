#pragma once
// What each view of the story map reads and how it edits: the panel provides it, so the
// views share one state, one index per open and one debounced save.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/bible.h"
#include "core/workdoc.h"
#include "logic/outline/outline_views.h"

namespace penvale {

struct ThemeColors;

class OutlineViewHost {
 public:
  virtual ~OutlineViewHost() = default;
  virtual const QJsonObject& state() const = 0;
  virtual const WorkDoc& doc() const = 0;
  /// Rebuilt when the map opens and after structural edits (events added, moved, removed).
  virtual const outline::OutlineIndex& index() const = 0;
  virtual const QList<bible::Foreshadow>& ledger() const = 0;
  virtual const QList<bible::Asset>& assets() const = 0;
  virtual const outline::NodeFilter& filter() const = 0;
  virtual outline::SnippetCache& snippets() = 0;
  virtual const ThemeColors& colors() const = 0;
  virtual QString unit() const = 0;  // "章", or "集" in a script
  virtual QString workId() const = 0;
  /// The chapter's plain text once the work's text has arrived; none before.
  virtual std::optional<QString> plainText(const QString& chapterId) = 0;
  /// Changes the state; saved 250 ms after the last change. With `structural` the index is
  /// rebuilt and every view refreshed; without it only the summary line is updated, so a
  /// field being typed in keeps its focus.
  virtual void edit(const std::function<void(QJsonObject&)>& change, bool structural = false) = 0;
  /// A new event at the start of `volumeId` (empty `after`) or after a chapter.
  virtual void addEvent(const QString& volumeId, const QString& after) = 0;
  virtual void openChapter(const QString& chapterId) = 0;  // raises goto
  virtual void reorder(const QString& volumeId, const QString& fromId, const QString& toId) = 0;
  virtual void openAssets() = 0;
  virtual void notice(const QString& text) = 0;
};

/// One view of the story map.
class OutlineView : public QWidget {
  Q_OBJECT
 public:
  OutlineView(OutlineViewHost& host, QWidget* parent) : QWidget(parent), host_(host) {}
  /// Rebuilds what it shows from the host.
  virtual void refresh() = 0;
  /// The view, a filter or the work changed: paging starts over.
  virtual void resetPaging() = 0;
  /// The footer's hint for this view.
  virtual QString hint() const = 0;
  /// Whether the map shows its filter bar over this view (views that pass nodes through it).
  virtual bool showsFilter() const { return false; }

 Q_SIGNALS:
  /// The hint changed (the timeline's order mode).
  void hintChanged();

 protected:
  OutlineViewHost& host_;
};

}  // namespace penvale
