#pragma once
// The search panel over the editor: find in the current chapter through the editor's search
// operations, or across the whole book over the cached block texts; replace one hit, all hits
// of the chapter (one undo step), or ask the owner to replace across the book.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>

#include "logic/search/search.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace penvale {

class Debouncer;
class EditorPane;
class Prompter;
class Scheduler;
struct ThemeColors;

namespace search {
class BlockTextCache;
}

inline constexpr int kSearchDebounceMs = 180;
/// A hit in another chapter is selected this long after that chapter opens.
inline constexpr int kOpenHitDelayMs = 120;
/// Snippets shown per chapter in book mode.
inline constexpr int kSnippetsShown = 3;
/// Chapter groups built into the result list at most; a word found everywhere would build
/// thousands of rows the author cannot read anyway.
inline constexpr int kResultGroupsShown = 200;

class SearchPanel : public QFrame {
  Q_OBJECT
 public:
  enum class Mode { Chapter, Book };

  SearchPanel(Scheduler& scheduler, Prompter& prompter, QWidget* parent = nullptr);
  ~SearchPanel() override;

  // Inputs.
  void setUnit(const QString& unit);
  void setEditor(EditorPane* pane);
  /// Where book mode reads the chapters (id, title, content, volume title) and their block texts.
  void setBook(std::function<QList<search::BookChapter>()> chapters, search::BlockTextCache* cache);
  /// The current chapter changed: chapter mode counts again from the first hit.
  void setCurrentChapter(const QString& chapterId);
  void setColors(const ThemeColors& colors);

  /// Shows the panel (with the replace row when asked) and focuses the query.
  void openPanel(bool withReplace);
  void closePanel();
  void focusQuery();
  QString query() const;
  void setQuery(const QString& query);
  bool caseSensitive() const;
  void setActive(int index);
  void setReplaceVisible(bool on);
  bool replaceVisible() const;
  void setMode(Mode mode);
  Mode mode() const { return mode_; }
  /// A book hit was opened in the editor: its query highlighted there with that hit active.
  void syncAfterOpen(int hitIndex);
  /// The book changed under the panel (a replacement): book mode searches again.
  void refreshBook();

  // What tests and the owner read.
  QLineEdit* queryField() const { return query_; }
  QLineEdit* replaceField() const { return replace_; }
  QLabel* countLabel() const { return count_; }
  QLabel* tipLabel() const { return tip_; }
  QLabel* benchLabel() const { return bench_; }
  QToolButton* caseButton() const { return case_; }
  QPushButton* chapterModeButton() const { return chapterMode_; }
  QPushButton* bookModeButton() const { return bookMode_; }
  QPushButton* replaceToggle() const { return replaceToggle_; }
  QPushButton* replaceOneButton() const { return replaceOne_; }
  QPushButton* replaceAllButton() const { return replaceAll_; }
  QWidget* resultList() const { return results_; }
  const search::BookHits& bookHits() const { return hits_; }

 Q_SIGNALS:
  void closed();
  void openHit(const QString& chapterId, int hitIndex, const QString& query, bool caseSensitive);
  void replaceBook(const QString& query, const QString& replacement, bool caseSensitive);
  /// The panel's height may have changed (the owner places it).
  void resized();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onQueryChanged();
  void refreshChapter();
  void showChapterCount();
  void step(int delta);
  void replaceOne();
  void replaceAllHits();
  void askReplaceBook();
  void runBook();
  void buildResults();
  void updateLabels();
  void styleSelf();

  Scheduler& scheduler_;
  Prompter& prompter_;
  std::unique_ptr<Debouncer> debounce_;
  QPointer<EditorPane> pane_;
  std::function<QList<search::BookChapter>()> chapters_;
  search::BlockTextCache* cache_ = nullptr;
  QString unit_ = QStringLiteral("章");
  QString currentId_;
  Mode mode_ = Mode::Chapter;
  search::BookHits hits_;
  qint64 benchMs_ = 0;

  QLineEdit* query_;
  QToolButton* case_;
  QLabel* count_;
  QToolButton* prev_;
  QToolButton* next_;
  QToolButton* close_;
  QPushButton* chapterMode_;
  QPushButton* bookMode_;
  QPushButton* replaceToggle_;
  QWidget* replaceRow_;
  QLineEdit* replace_;
  QPushButton* replaceOne_;
  QPushButton* replaceAll_;
  QLabel* tip_;
  QLabel* bench_;
  QLabel* cached_;
  QScrollArea* scroll_;
  QWidget* results_;
  QVBoxLayout* resultsLayout_;
  QString fg_ = QStringLiteral("#e8e2d6"), dim_ = QStringLiteral("#8a8275"), bg_ = QStringLiteral("#1d1b18"),
          line_ = QStringLiteral("#34302a");
};

}  // namespace penvale
