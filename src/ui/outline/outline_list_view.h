#pragma once
// The story map's list view: the book's rules, then per volume its plan, its events and its
// chapter rows with their cards. Only the shown page of chapters is built (80 at a time, more
// as the author scrolls), and typing in a field edits the state without rebuilding the list.
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "logic/outline/outline_views.h"
#include "ui/outline/outline_view_host.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace penvale {

class Prompter;

inline constexpr int kListPageSize = 80;
inline constexpr int kListScrollReachPx = 240;

class OutlineListView : public OutlineView {
  Q_OBJECT
 public:
  OutlineListView(OutlineViewHost& host, Prompter& prompter, QWidget* parent = nullptr);

  void refresh() override;
  void resetPaging() override;
  QString hint() const override { return {}; }

  int shownChapters() const { return built_; }
  int totalChapters() const;
  /// The next page of chapters ("继续显示", or scrolling near the bottom).
  void showMore();
  QScrollArea* scrollArea() const { return scroll_; }
  bool rulesOpen() const { return rulesOpen_; }
  void setRulesOpen(bool open);

 Q_SIGNALS:
  void renameVolume(const QString& volumeId, const QString& title);
  void addVolume();
  void deleteVolume(const QString& volumeId);
  /// "导演" on a chapter row.
  void directorRequested(const QString& chapterId);

 private:
  void buildTop();
  void buildRules(QVBoxLayout* into);
  /// Continues the rows from the cursor until `limit` chapters are built.
  void appendUpTo(int limit);
  void beginVolume(const Volume& v);
  void endVolume(const Volume& v);
  QWidget* chapterRow(const Chapter& ch, const outline::BookOrder::Entry& entry, const QString& volumeId);
  QWidget* eventRow(const QJsonObject& event, bool unplaced);
  /// Event `i` of the index with the members edited since the index was built.
  QJsonObject eventAt(int i) const;
  void buildSixCells(QWidget* form, const QJsonObject& event);
  QWidget* volumeHeader(const Volume& v, int chapters);
  QWidget* planBox(const Volume& v);
  void startRename(const QString& volumeId);
  void askDeleteVolume(const QString& volumeId);
  void updateMore();
  void updateRulesState();
  QString volumeCountText(const QString& volumeId) const;

  Prompter& prompter_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QPushButton* more_ = nullptr;
  outline::Paging paging_{kListPageSize, kListPageSize};
  bool toTop_ = true;
  QStringList taboos_;

  // Where the page being built stands.
  int volumeCursor_ = 0;
  int chapterCursor_ = 0;
  bool volumeOpen_ = false;
  int built_ = 0;
  QVBoxLayout* volumeBody_ = nullptr;
  QHash<QString, QPointer<QLabel>> volumeCounts_;
  QHash<QString, int> volumeShown_;

  bool rulesOpen_ = false;
  QLabel* rulesState_ = nullptr;
  QPushButton* rulesToggle_ = nullptr;
  QWidget* rulesBody_ = nullptr;
  QLabel* tabooWarning_ = nullptr;
  QSet<QString> openForms_;
  QString renaming_;
};

}  // namespace penvale
