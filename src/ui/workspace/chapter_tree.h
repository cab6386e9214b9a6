#pragma once
// The left column of the editor view: volumes and chapters (episodes of a script), the title
// finder, inline renaming, the context menus and, for scripts, the current episode's scenes.
// It never changes the document: every action is a signal for the owner to apply.
#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include "core/workdoc.h"
#include "logic/editor/scenes.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace penvale {

class ChapterTreeCanvas;

/// Where a context menu opens: at the pointer, at least 8 px from the left and top edges and
/// the menu's reserved size (190 px wide; 210 or 270 px high) from the right and bottom.
QPoint clampMenuPosition(QPoint pointer, QSize area, bool chapterMenu);

class ChapterTree : public QWidget {
  Q_OBJECT
 public:
  explicit ChapterTree(QWidget* parent = nullptr);

  /// A newly opened work: only its first volume starts expanded.
  void loadWork(const WorkDoc& doc, bool script);
  /// The same work after a change: expansion is kept.
  void setDoc(const WorkDoc& doc);
  /// The current chapter is revealed: its volume opens and the list scrolls to its row.
  void setCurrentId(const QString& id);
  /// Scrolls the list so the current chapter's row is in view (nothing without one).
  void revealCurrent();
  void setScenes(const QList<editor::SceneInfo>& scenes);
  /// Colours of the theme: background, text, dim text, placeholder, rule line.
  void setColors(const QColor& bg, const QColor& fg, const QColor& dim, const QColor& ph, const QColor& line);

  const WorkDoc& doc() const { return doc_; }
  const QString& currentId() const { return currentId_; }
  bool script() const { return script_; }
  bool isExpanded(const QString& volumeId) const { return expanded_.contains(volumeId); }
  void setExpanded(const QString& volumeId, bool on);

  /// Starts inline renaming of a volume or chapter.
  void startRename(const QString& id, bool volume);
  QLineEdit* renameEdit() const { return renameEdit_; }
  QLineEdit* finderEdit() const { return finder_; }
  QListWidget* finderList() const { return finderList_; }
  QLabel* finderHeadline() const { return finderHead_; }
  QLabel* headLabel() const { return headLine_; }
  ChapterTreeCanvas* canvas() const { return canvas_; }
  QScrollArea* scrollArea() const { return scroll_; }

  /// The menus as they open on right-click; the caller owns them.
  QMenu* buildVolumeMenu(const QString& volumeId);
  QMenu* buildChapterMenu(const QString& chapterId);

 Q_SIGNALS:
  void select(const QString& chapterId);
  // `create` and `move` of the tree's events; renamed so they do not hide QWidget's own.
  void createChapter(const QString& volumeId);
  void remove(const QString& chapterId);
  void createVolume();
  void renameVolume(const QString& volumeId, const QString& text);
  void renameChapter(const QString& chapterId, const QString& text);
  void duplicate(const QString& chapterId);
  void history(const QString& chapterId);
  void moveChapter(const QString& chapterId, int direction);
  void mergeNext(const QString& chapterId);
  void chapterToVolume(const QString& chapterId, int direction);
  void volumeMove(const QString& volumeId, int direction);
  void deleteVolume(const QString& volumeId);
  void sceneGoto(int index);
  void sceneMove(int index, int direction);
  void sceneDup(int index);
  void sceneDel(int index);
  void sceneAdd();
  void sceneDrag(int from, int to);

 private:
  friend class ChapterTreeCanvas;
  void refresh();
  void runFinder();
  void commitRename();
  void openMenu(QMenu* menu, QPoint globalPos, bool chapterMenu);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  WorkDoc doc_;
  QString currentId_;
  bool script_ = false;
  QList<editor::SceneInfo> scenes_;
  QSet<QString> expanded_;
  QSet<QString> knownVolumes_;
  QColor bg_{0x1b, 0x1a, 0x17}, fg_{0xbd, 0xb9, 0xb1}, dim_{0x91, 0x8d, 0x85}, ph_{0x4a, 0x46, 0x3d},
      line_{0x29, 0x27, 0x23};
  QString renamingId_;
  bool renamingVolume_ = false;
  // A reveal asked for before the list had its size is done again once it has one.
  bool revealDue_ = false;

  QLabel* title_ = nullptr;
  QLabel* headLine_ = nullptr;
  QLineEdit* finder_ = nullptr;
  QToolButton* clear_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ChapterTreeCanvas* canvas_ = nullptr;
  QLabel* finderHead_ = nullptr;
  QListWidget* finderList_ = nullptr;
  QLineEdit* renameEdit_ = nullptr;
};

/// The painted list of the tree. Rows have fixed heights, so the rows to paint are found by
/// binary search over their offsets: a book of thousands of chapters costs only what shows.
class ChapterTreeCanvas : public QWidget {
  Q_OBJECT
 public:
  enum class RowKind { VolumeHead, Chapter, AddChapter, Scene, NoScenes, AddScene, AddVolume };
  struct Row {
    RowKind kind;
    int volume = -1;
    int chapter = -1;
    int scene = -1;
    int y = 0;
    int h = 0;
  };
  static constexpr int kChapterRow = 52;
  static constexpr int kEmptyChapterRow = 44;
  static constexpr int kOverscan = 416;

  explicit ChapterTreeCanvas(ChapterTree* tree);
  void rebuild();
  const QList<Row>& rows() const { return rows_; }
  /// The rows that meet [top, bottom) widened by the overscan, as a half-open index range.
  std::pair<int, int> rowsNear(int top, int bottom) const;
  /// The rectangle of the row of a volume head, chapter, or scene; null when absent.
  QRect rowRect(RowKind kind, const QString& id, int scene = -1) const;
  /// Hit areas inside a row, for clicks and for tests.
  QRect caretRect(const QRect& row) const { return {row.left(), row.top(), 28, row.height()}; }
  QRect penRect(const QRect& row) const { return {row.right() - 70, row.top(), 26, row.height()}; }
  QRect deleteRect(const QRect& row) const { return {row.right() - 30, row.top(), 26, row.height()}; }
  QRect sceneButtonRect(const QRect& row, int button) const {  // 0 ▲, 1 ▼, 2 ⧉, 3 ×
    return {row.right() - 104 + button * 26, row.top(), 24, row.height()};
  }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int rowAt(int y) const;
  ChapterTree* tree_;
  QList<Row> rows_;
  int height_ = 0;
  int dragScene_ = -1;
};

}  // namespace penvale
