#pragma once
// Undo history of the chapter editor: at most `depth` steps, and a new step whenever the
// author paused for `gapMs`. QTextDocument neither limits its stack nor groups by time, so
// every edit is kept as its own document level (callers wrap edits in an edit block, which
// stops Qt merging them) and this class bundles levels into steps.
#include <QObject>
#include <deque>
#include <vector>

class QTextDocument;
class QTextCursor;

namespace penvale {
class Clock;
}

namespace penvale::editor {

class UndoGroups : public QObject {
  Q_OBJECT
 public:
  UndoGroups(QTextDocument* doc, const Clock& clock, int depth = 100, int gapMs = 500);

  /// Forgets all steps (a chapter was loaded).
  void reset();
  /// The next edit starts a new step even within the pause (commands are steps of their own).
  void closeGroup() { open_ = false; }

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  int undoSteps() const { return int(undo_.size()); }
  /// Undoes or redoes one step; the cursor follows the change.
  void undo(QTextCursor* cursor);
  void redo(QTextCursor* cursor);

 Q_SIGNALS:
  void availabilityChanged();

 private:
  void levelAdded();

  QTextDocument* doc_;
  const Clock& clock_;
  int depth_;
  int gapMs_;
  std::deque<int> undo_;  // document levels per step, oldest first
  std::vector<int> redo_;
  qint64 lastMs_ = 0;
  bool open_ = false;
  bool replaying_ = false;
};

}  // namespace penvale::editor
