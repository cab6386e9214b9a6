#pragma once
// The chapter editor: where the author writes all day. A QTextEdit with the program's own
// typing rules, decorations, toolbar, menus and the operations the rest of the program runs
// on the chapter text. Every real change of the text is reported as `update`.
#include <QColor>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextEdit>
#include <QWidget>
#include <optional>

#include "core/textmap.h"
#include "logic/editor/scenes.h"
#include "logic/editor/text_edits.h"
#include "logic/editor/warnbar.h"

class QLabel;
class QMenu;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace penvale {

class Clock;
class Debouncer;
class Scheduler;
class VoiceInput;
class EditorPane;

namespace editor {
class Highlighter;
class UndoGroups;
}  // namespace editor

struct EditorChapter {
  QString id;
  QString content;  // chapter HTML
  qsizetype chars = 0;
};

/// A foreshadow anchored in this chapter.
struct FsMark {
  QString quote;
  int occ = 0;
  QString level;  // "plant", "hint" or "payoff"
  QString title;
};

/// The text edit inside the pane; it hands keys, input-method commits and pastes to the pane.
class ChapterTextEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit ChapterTextEdit(EditorPane* pane);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class EditorPane;
  void baseKeyPress(QKeyEvent* e) { QTextEdit::keyPressEvent(e); }
  void baseInputMethod(QInputMethodEvent* e) { QTextEdit::inputMethodEvent(e); }
  void afterEdit();
  EditorPane* pane_;
};

class EditorPane : public QWidget {
  Q_OBJECT
 public:
  /// `kind` is "novel" or "script"; it is read once, here.
  EditorPane(const QString& kind, const Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
  ~EditorPane() override;

  // Inputs.
  void setChapter(const EditorChapter& chapter);
  void setExtraSymbols(const QStringList& symbols);
  void setFsMarks(const QList<FsMark>& marks);
  void setPageWidth(int width);
  void setSmartQuotes(bool on) { smartQuotes_ = on; }
  void setEntTerms(const QStringList& terms);
  void setCharWatch(const QList<editor::WatchedChar>& watch);
  void setChapterNo(int no) { chapterNo_ = no; }
  /// Line height (multiplier), first-line indent and paragraph gap (px) every paragraph is shown
  /// with. Display only: the chapter HTML never carries them.
  void setParagraphStyle(double lineHeight, double indentPx, double gapPx);
  /// Colours of the pane's own chrome (toolbar, symbol bar, warning bar, menus) and the page.
  void setThemeColors(const QColor& bg, const QColor& fg, const QColor& dim, const QColor& line);
  /// The recogniser; null (the default) means the platform has none.
  void setVoiceInput(VoiceInput* voice);

  // Operations.
  ChapterTextEdit* editor() const { return edit_; }
  /// Replaces the content with chapter HTML as the owner's own change (reported).
  void setContent(const QString& html);
  /// The same as one step the author can undo (a tool's text put in place of the chapter's).
  void replaceContent(const QString& html);
  void insertTextAtCursor(const QString& text);
  std::optional<TextAnchor> getSelectionAnchor() const;
  std::optional<editor::EditTarget> getEditTarget() const;
  std::optional<editor::ContextBefore> getContextBefore(int n = 1800) const;
  void replaceRange(int from, int to, const QString& text);
  QString replaceAllText(const QString& text);
  bool gotoAnchor(const TextAnchor& anchor);

  QList<editor::SceneInfo> getScenes() const;
  void gotoScene(int i);
  bool setSceneHeader(int i, const QString& text);
  void moveScene(int i, int direction);
  void moveSceneTo(int from, int to);
  void addScene();
  void insertSceneBefore(int i);
  void duplicateScene(int i);
  void deleteScene(int i);

  void setSearchHighlight(const QString& text, bool caseSensitive, int activeIndex);
  void clearSearchHighlight();
  QList<TextRange> findMatches(const QString& text, bool caseSensitive) const;
  int gotoMatch(int i);
  int replaceMatchAt(int i, const QString& text);
  int replaceAllMatches(const QString& text);
  int matchCount() const { return int(matches_.size()); }

  // Commands of the toolbar and menus.
  void undo();
  void redo();
  bool canUndo() const;
  bool canRedo() const;
  void tidy();
  void toggleBold();
  void toggleItalic();
  void toggleBlockQuote();
  void insertRule();
  void insertEmptyParagraph();
  void splitBlock();
  void toggleVoice();
  void insertSymbol(const QString& text, int back);

  // State that tests and the owner read.
  qsizetype count() const { return count_; }
  const QString& html() const { return lastHtml_; }
  bool loading() const { return loading_; }
  QString toastText() const;
  const QList<editor::WarnRow>& warnRows() const { return warnRows_; }
  void dismissWarning(const QString& key);
  int activeMatch() const { return activeMatch_; }
  QWidget* symbolBar() const { return symbolBar_; }
  QWidget* warnBar() const { return warnBar_; }
  QToolButton* toolButton(const QString& label) const;
  QMenu* buildContextMenu();
  QWidget* toolbar() const { return toolbar_; }

 Q_SIGNALS:
  void update(const QString& html, qsizetype count);
  void perf(qint64 ms);
  void openType();
  void toggleFocus();
  void markForeshadow(const penvale::TextAnchor& anchor);
  void openSearch();
  void aiAction(const QString& kind);
  void resizePage(int width);
  void toastShown(const QString& text);

 private:
  friend class ChapterTextEdit;
  class EditScope;

  bool handleKey(QKeyEvent* e);
  void handleInputMethod(QInputMethodEvent* e);
  void handlePaste(const QMimeData* source);
  void contentsChanged();
  void report(bool force);
  void noteInserted(const QString& text);
  void refreshDecorations();
  void refreshSelections();
  void recomputeWarnings(bool deadOnly);
  void showWarnRows();
  void showToast(const QString& text);
  void runSceneOrder(const QVector<int>& order, const QString& toast, int focusEntry);
  void scrollToCursorIfNear(int topMargin, int bottomMargin, int target);
  void updateMarkButtons();
  void updateUndoButtons();
  void buildToolbar(QVBoxLayout* outer);
  void buildSymbolBar(QVBoxLayout* outer);
  void pasteText();
  void styleParagraphs();
  void styleChrome();

  const Clock& clock_;
  Scheduler& scheduler_;
  bool script_;
  ChapterTextEdit* edit_ = nullptr;
  editor::Highlighter* highlighter_ = nullptr;
  editor::UndoGroups* undo_ = nullptr;
  std::unique_ptr<Debouncer> warnDebounce_;

  QWidget* page_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QMenu* insertMenu_ = nullptr;
  std::optional<QTextBlockFormat> paraStyle_;
  QColor bg_, fg_, dim_, line_;
  QWidget* handle_ = nullptr;
  QLabel* badge_ = nullptr;
  QWidget* warnBar_ = nullptr;
  QVBoxLayout* warnRowsLayout_ = nullptr;
  QWidget* symbolBar_ = nullptr;
  QHBoxLayout* symbolLayout_ = nullptr;
  QLabel* toast_ = nullptr;
  quint64 toastTask_ = 0;
  QList<QToolButton*> buttons_;
  QToolButton* undoButton_ = nullptr;
  QToolButton* redoButton_ = nullptr;
  QToolButton* boldButton_ = nullptr;
  QToolButton* italicButton_ = nullptr;
  QToolButton* voiceButton_ = nullptr;

  QString chapterId_;
  bool loading_ = false;
  bool quiet_ = false;  // own bulk work (undo replay, re-decorating): report once at the end
  QString lastHtml_;
  qsizetype count_ = 0;
  QString recent_;
  bool smartQuotes_ = true;
  int chapterNo_ = 0;
  int pageWidth_ = 820;
  QStringList extraSymbols_;
  QList<FsMark> fsMarks_;
  QList<editor::WatchedChar> watch_;
  editor::WarnBarState warnState_;
  QList<editor::WarnRow> warnRows_;

  QString searchText_;
  bool searchCase_ = false;
  int activeMatch_ = -1;
  QList<TextRange> matches_;
  QList<QTextEdit::ExtraSelection> fsSelections_;

  QPointer<VoiceInput> voice_;
  bool voiceActive_ = false;
  QString voiceText_;
};

}  // namespace penvale
