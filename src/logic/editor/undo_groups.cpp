/*
 * Groups QTextDocument undo levels into author-visible steps and replays a whole step's levels on
 * undo or redo. levelAdded runs on every undoCommandAdded signal and either extends the open step
 * or starts one. undo and redo move a step's level count between the two stacks, with replaying_
 * set so levels raised during replay are not counted again.
 */
#include "logic/editor/undo_groups.h"

#include <QTextCursor>
#include <QTextDocument>

#include "core/clock.h"

namespace penvale::editor {

UndoGroups::UndoGroups(QTextDocument* doc, const Clock& clock, int depth, int gapMs)
    : QObject(doc), doc_(doc), clock_(clock), depth_(depth), gapMs_(gapMs) {
  connect(doc_, &QTextDocument::undoCommandAdded, this, &UndoGroups::levelAdded);
}

void UndoGroups::reset() {
  undo_.clear();
  redo_.clear();
  open_ = false;
  Q_EMIT availabilityChanged();
}

void UndoGroups::levelAdded() {
  if (replaying_) return;
  const qint64 now = clock_.nowMs();
  redo_.clear();
  // Grows the last step only while it is open and the previous level is under gapMs_ old. For
  // example, with gap 500, levels at 1000 and 1400 make one step and a level at 2000 makes
  // another.
  if (open_ && !undo_.empty() && now - lastMs_ < gapMs_) {
    ++undo_.back();
  } else {
    undo_.push_back(1);
    // Older steps stay in the document's stack but are out of reach.
    while (int(undo_.size()) > depth_) undo_.pop_front();
  }
  open_ = true;
  lastMs_ = now;
  Q_EMIT availabilityChanged();
}

void UndoGroups::undo(QTextCursor* cursor) {
  if (undo_.empty()) return;
  const int levels = undo_.back();
  undo_.pop_back();
  replaying_ = true;
  for (int i = 0; i < levels && doc_->isUndoAvailable(); ++i) doc_->undo(cursor);
  replaying_ = false;
  redo_.push_back(levels);
  open_ = false;
  Q_EMIT availabilityChanged();
}

void UndoGroups::redo(QTextCursor* cursor) {
  if (redo_.empty()) return;
  const int levels = redo_.back();
  redo_.pop_back();
  replaying_ = true;
  for (int i = 0; i < levels && doc_->isRedoAvailable(); ++i) doc_->redo(cursor);
  replaying_ = false;
  undo_.push_back(levels);
  open_ = false;
  Q_EMIT availabilityChanged();
}

}  // namespace penvale::editor
