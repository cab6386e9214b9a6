/*
 * Lists every chapter and event of the book as draggable rows, in narrative or story-time order,
 * and turns a drop of one row on another into an edit through the host. refresh rebuilds nodes_
 * from the host's state and index, filters it, and adds one row per node up to the paging limit.
 * Each row is a QFrame carrying its node id and watched by eventFilter, which starts the drag and
 * queues dropNode on a drop. Typing in a row edits without the structural flag so the field keeps
 * focus, while drops, deletes and order switches pass it so every view is rebuilt.
 */
#include "ui/outline/outline_timeline_view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

using namespace outline;

namespace {

// MIME format carrying the dragged row's node id as UTF-8; rows accept only drags that carry it,
// so any other drag passes them by.
const QString kTimelineMime = QStringLiteral("application/x-penvale-outline-node");

// A dynamic property change alone does not make the style sheet re-match, so the unpolish/polish
// pair re-applies the [dropTarget="true"] rule.
void setTimelineDropMark(QWidget* row, bool on) {
  row->setProperty("dropTarget", on);
  row->style()->unpolish(row);
  row->style()->polish(row);
}

}  // namespace

OutlineTimelineView::OutlineTimelineView(OutlineViewHost& host, QWidget* parent) : OutlineView(host, parent) {
  setObjectName(QStringLiteral("outlineTimeline"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);
  auto* top = new QHBoxLayout;
  // Both buttons share the olOrder name and are checkable, so the sheet's :checked rule marks the
  // active order.
  narrativeButton_ = viewButton(QStringLiteral("叙事顺序"), this, "olOrder");
  storyButton_ = viewButton(QStringLiteral("故事时间"), this, "olOrder");
  narrativeButton_->setCheckable(true);
  storyButton_->setCheckable(true);
  narrativeButton_->setChecked(true);
  connect(narrativeButton_, &QPushButton::clicked, this, [this] { setOrder(Order::Narrative); });
  connect(storyButton_, &QPushButton::clicked, this, [this] { setOrder(Order::Story); });
  top->addWidget(narrativeButton_);
  top->addWidget(storyButton_);
  hintLabel_ = viewLabel(QString(), this, "olHint");
  hintLabel_->setWordWrap(true);
  top->addWidget(hintLabel_, 1);
  outer->addLayout(top);

  auto* content = new QWidget(this);
  rows_ = new QVBoxLayout(content);
  rows_->setContentsMargins(0, 0, 8, 8);
  rows_->setSpacing(4);
  outer->addWidget(pagingScroll(this, content,
                                [this] {
                                  // Scrolling near the bottom pages on only while the filtered
                                  // list has rows beyond the current page, so further scroll
                                  // events at the end do nothing.
                                  if (paging_.more(int(filtered(nodes_, host_.filter()).size()))) showMore();
                                }),
                   1);
}

QString OutlineTimelineView::hint() const {
  return order_ == Order::Narrative ? QStringLiteral("拖动章节改章号顺序（同卷内）")
                                    : QStringLiteral("拖动节点改故事先后");
}

void OutlineTimelineView::resetPaging() { paging_.reset(); }

void OutlineTimelineView::setOrder(Order order) {
  // The buttons are set before the early return because clicking the already active checkable
  // button unchecks it, and this puts its check back.
  narrativeButton_->setChecked(order == Order::Narrative);
  storyButton_->setChecked(order == Order::Story);
  if (order == order_) return;
  order_ = order;
  paging_.reset();
  // assignRanks runs first on a copy, and a structural edit is made only when it reports a change,
  // so switching order without unranked nodes saves nothing.
  QJsonObject probe = host_.state();
  if (assignRanks(probe, host_.doc()))
    host_.edit([this](QJsonObject& s) { assignRanks(s, host_.doc()); }, true);
  refresh();
  Q_EMIT hintChanged();
}

void OutlineTimelineView::showMore() {
  paging_.next();
  refresh();
}

const Node* OutlineTimelineView::nodeById(const QString& id) const {
  // Linear search over all nodes, filtered out or not; the pointer is valid only until the next
  // refresh reassigns nodes_.
  for (const Node& n : nodes_)
    if (n.id == id) return &n;
  return nullptr;
}

bool OutlineTimelineView::dropNode(const QString& draggedId, const QString& targetId) {
  const Node* dragged = nodeById(draggedId);
  const Node* target = nodeById(targetId);
  // A drop on itself or on an id no longer among the nodes does nothing.
  if (!dragged || !target || dragged == target) return false;
  if (order_ == Order::Story) {
    // ranks runs parallel to nodes_, so from and to index both. Example: ranks 5, unranked,
    // unranked become 5, 15, 25.
    QList<double> ranks;
    int from = -1, to = -1;
    for (int i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_.at(i);
      // An unranked node sorts last; it stands 10 after its predecessor for the midpoint.
      ranks << n.rank.value_or(ranks.isEmpty() ? 0.0 : ranks.last() + 10);
      if (n.id == draggedId) from = i;
      if (n.id == targetId) to = i;
    }
    const double rank = rankForDrop(ranks, from, to);
    // Copied out of nodes_ so the edit never reads through a pointer into a list that a structural
    // refresh replaces.
    const Node node = *dragged;
    host_.edit(
        [&](QJsonObject& s) {
          // The author placed it: the rank now counts as a story year where it reads as one.
          editNode(s, node, [rank](QJsonObject& o) { setRank(o, rank); });
        },
        true);
    return true;
  }
  // In narrative order narrativeDrop decides the outcome: nothing, a chapter reorder inside a
  // volume handed to the host, or an event moved to a new anchor.
  const NarrativeDrop drop = narrativeDrop(*dragged, *target);
  switch (drop.kind) {
    case NarrativeDrop::Nothing:
      return false;
    case NarrativeDrop::Reorder:
      host_.reorder(drop.volumeId, drop.fromId, drop.toId);
      return true;
    case NarrativeDrop::Anchor:
      host_.edit(
          [&](QJsonObject& s) {
            // Each ev is a copy, so the matched event is reanchored and written back with putEvent
            // inside the same structural edit.
            for (QJsonObject ev : eventsOf(s)) {
              if (ev.value(QStringLiteral("id")).toString() != drop.fromId) continue;
              reanchorEvent(ev, drop.volumeId, drop.toId, host_.doc());
              putEvent(s, ev);
            }
          },
          true);
      return true;
  }
  return false;
}

void OutlineTimelineView::refresh() {
  // The style sheet is rebuilt only when the theme colors differ from the last ones applied.
  styleView(this, host_.colors(), sheetColors_);
  clearViewLayout(rows_);
  // Event cards are swapped for the state's current versions, because the index is rebuilt only on
  // structural edits while titles and times change without one.
  nodes_ =
      withCurrentEvents(order_ == Order::Narrative ? narrativeNodes(host_.state(), host_.doc(), host_.index())
                                                   : storyNodes(host_.state(), host_.doc(), host_.index()),
                        host_.state());
  // Paging counts filtered rows only; nodes_ stays unfiltered for drops and lookups.
  const QList<Node> shown = filtered(nodes_, host_.filter());
  QString text = order_ == Order::Narrative
                     ? QStringLiteral("按叙事顺序排：拖动章节＝调整章号顺序")
                     : QStringLiteral("按故事时间排：拖动节点＝调整故事先后，不改章号");
  if (order_ == Order::Story) text += yearRangeHint(shown);
  hintLabel_->setText(text);

  QWidget* content = rows_->parentWidget();
  if (shown.isEmpty()) rows_->addWidget(viewLabel(QStringLiteral("还没有可排的节点。"), content, "olEmpty"));
  const int total = int(shown.size()), visible = paging_.visible(total);
  // Volume titles are mapped once per refresh so each group header is a lookup, not a search
  // through the volumes.
  QHash<QString, QString> volumeTitles;
  for (const Volume& v : host_.doc().volumes) volumeTitles.insert(v.id, v.title);
  for (int i = 0; i < visible; ++i) {
    const Node& node = shown.at(i);
    // The volume's title heads its first node, so the events at its start stand under it.
    if (order_ == Order::Narrative && (i == 0 || shown.at(i - 1).volumeId != node.volumeId))
      rows_->addWidget(viewLabel(volumeTitles.value(node.volumeId), content, "olGroup"));
    rows_->addWidget(nodeRow(node, content));
  }
  // The more button shows visible and total and does the same as scrolling near the bottom.
  if (paging_.more(total)) {
    auto* more =
        viewButton(QStringLiteral("继续显示（已 %1 / %2）").arg(visible).arg(total), content, "olMore");
    connect(more, &QPushButton::clicked, this, &OutlineTimelineView::showMore);
    rows_->addWidget(more);
  }
  // The trailing stretch keeps the rows packed at the top when they fill less than the viewport.
  rows_->addStretch(1);
}

QWidget* OutlineTimelineView::nodeRow(const Node& node, QWidget* parent) {
  auto* row = new QFrame(parent);
  row->setObjectName(QStringLiteral("olNode"));
  // event selects the dashed-border rule in the sheet; nodeId is how eventFilter tells node rows
  // from any other object it sees.
  row->setProperty("event", node.isEvent);
  row->setProperty("nodeId", node.id);
  row->setAcceptDrops(true);
  row->setCursor(Qt::OpenHandCursor);
  // Press, move and drag events on the row reach eventFilter, which handles the drag and drop.
  row->installEventFilter(this);
  auto* lay = new QVBoxLayout(row);
  lay->setContentsMargins(8, 4, 8, 4);
  lay->setSpacing(2);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* mark = viewLabel(node.isEvent ? QStringLiteral("事件") : QString::number(node.number), row, "olMark");
  mark->setMinimumWidth(32);
  top->addWidget(mark);
  if (node.isEvent) {
    auto* title = new QLineEdit(node.card.value(QStringLiteral("title")).toString(), row);
    title->setObjectName(QStringLiteral("olTitleEdit"));
    title->setFixedWidth(360);
    // Typing patches the title without the structural flag, so the view is not rebuilt under the
    // cursor and the field keeps focus.
    connect(title, &QLineEdit::textEdited, this, [this, node](const QString& t) {
      host_.edit([&](QJsonObject& s) { patchNode(s, node, {{QStringLiteral("title"), t}}); });
    });
    top->addWidget(title);
    top->addStretch(1);
  } else {
    auto* title = viewButton(nodeTitle(node, host_.index()), row, "olLink");
    title->setToolTip(QStringLiteral("点标题打开这一章"));
    connect(title, &QPushButton::clicked, this, [this, id = node.id] { host_.openChapter(id); });
    top->addWidget(title, 1);
  }
  if (node.unplaced) top->addWidget(viewLabel(QStringLiteral("未归位"), row, "olYearBad"));
  // Chapters take their character count from the index's book order; events, and chapters missing
  // from it, show an empty label.
  const BookOrder::Entry* entry = node.isEvent ? nullptr : host_.index().order.find(node.id);
  auto* chars = viewLabel(entry ? QStringLiteral("%1 字").arg(entry->chars) : QString(), row, "olChars");
  chars->setFixedWidth(76);
  chars->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  top->addWidget(chars);

  auto* time = new QLineEdit(node.card.value(QStringLiteral("storyTime")).toString(), row);
  time->setObjectName(QStringLiteral("olStoryTime"));
  time->setPlaceholderText(QStringLiteral("例：崇祯三年 三月初五 夜"));
  time->setFixedWidth(190);
  auto* year = viewLabel(QString(), row);
  year->setFixedWidth(76);
  const QString unit = host_.unit();
  // fillYear shows the year the card binds. For a chapter whose text has arrived, it flags the
  // label when years named in the text disagree with that year. Renaming the object switches
  // between the olYear and olYearBad rules, and the polish pair re-applies them.
  auto fillYear = [this, year, node, unit](const QJsonObject& card) {
    const std::optional<int> y = boundYear(card);
    year->setText(QString());
    year->setToolTip(QString());
    if (!y) return;
    bool off = false;
    if (!node.isEvent)
      if (const std::optional<QString> text = host_.plainText(node.id))
        off = !yearMismatches(*text, *y).isEmpty();
    year->setObjectName(off ? QStringLiteral("olYearBad") : QStringLiteral("olYear"));
    year->setText(off ? QStringLiteral("%1 年 !").arg(*y) : QStringLiteral("%1 年").arg(*y));
    year->setToolTip(off ? QStringLiteral("正文里写的纪年跟这%1绑的 %2 年对不上").arg(unit).arg(*y)
                         : QStringLiteral("这%1绑 %2 年").arg(unit).arg(*y));
    year->style()->unpolish(year);
    year->style()->polish(year);
  };
  fillYear(node.card);
  // Each keystroke patches storyTime and recomputes the year from the captured card plus the new
  // time, without waiting for a refresh.
  connect(time, &QLineEdit::textEdited, this, [this, node, fillYear](const QString& t) {
    host_.edit([&](QJsonObject& s) { patchNode(s, node, {{QStringLiteral("storyTime"), t}}); });
    QJsonObject card = node.card;
    card.insert(QStringLiteral("storyTime"), t);
    fillYear(card);
  });
  top->addWidget(viewLabel(QStringLiteral("故事时间"), row, "olDim"));
  top->addWidget(time);
  top->addWidget(year);
  top->addWidget(statusChip(host_, node, row));
  if (node.isEvent) {
    auto* del = viewButton(QStringLiteral("删"), row, "olDelete");
    del->setFixedWidth(48);
    connect(del, &QPushButton::clicked, this,
            [this, id = node.id] { host_.edit([&](QJsonObject& s) { deleteEvent(s, id); }, true); });
    top->addWidget(del);
  } else {
    auto* open = viewButton(QStringLiteral("打开"), row, "olOpen");
    open->setFixedWidth(48);
    connect(open, &QPushButton::clicked, this, [this, id = node.id] { host_.openChapter(id); });
    top->addWidget(open);
  }
  lay->addLayout(top);

  const QString summary = node.card.value(QStringLiteral("summary")).toString().trimmed();
  if (!summary.isEmpty()) {
    auto* l = viewLabel(summary, row, "olDim");
    l->setWordWrap(true);
    // The 40 px indent equals the 32 px mark column plus the 8 px spacing, so the summary starts
    // under the title.
    l->setContentsMargins(40, 0, 0, 0);
    lay->addWidget(l);
  }
  return row;
}

bool OutlineTimelineView::eventFilter(QObject* watched, QEvent* event) {
  auto* row = qobject_cast<QWidget*>(watched);
  // Only node rows carry nodeId; everything else goes to the base filter untouched.
  const QString id = row ? row->property("nodeId").toString() : QString();
  if (id.isEmpty()) return OutlineView::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) {
        // Where and on which row the left button went down is the drag's starting point.
        pressPos_ = me->position().toPoint();
        pressId_ = id;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (!(me->buttons() & Qt::LeftButton) || pressId_ != id) break;
      // Until the pointer moves the platform's start-drag distance (Manhattan length) from the
      // press, it is still a click.
      if ((me->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) break;
      // Clearing pressId_ lets one press start at most one drag.
      pressId_.clear();
      auto* drag = new QDrag(row);
      auto* mime = new QMimeData;
      mime->setData(kTimelineMime, id.toUtf8());
      drag->setMimeData(mime);
      // A snapshot of the row, scaled to at most 360 px wide, follows the cursor.
      drag->setPixmap(row->grab().scaledToWidth(qMin(row->width(), 360), Qt::SmoothTransformation));
      // exec runs a nested event loop until the drop or cancel, and the move event is then
      // consumed.
      drag->exec(Qt::MoveAction);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* de = static_cast<QDropEvent*>(event);
      if (!de->mimeData()->hasFormat(kTimelineMime)) break;
      // Accepting both enter and move keeps the drop allowed across the whole row; the mark is set
      // only once, on enter.
      de->acceptProposedAction();
      if (event->type() == QEvent::DragEnter) setTimelineDropMark(row, true);
      return true;
    }
    case QEvent::DragLeave:
      setTimelineDropMark(row, false);
      break;
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(event);
      // The mark is cleared before the format check so that even a foreign drop leaves no
      // highlight behind.
      setTimelineDropMark(row, false);
      if (!de->mimeData()->hasFormat(kTimelineMime)) break;
      const QString dragged = QString::fromUtf8(de->mimeData()->data(kTimelineMime));
      de->acceptProposedAction();
      // Dropped from its own handler: the rows are rebuilt after the drag returns.
      QMetaObject::invokeMethod(
          this, [this, dragged, id] { dropNode(dragged, id); }, Qt::QueuedConnection);
      return true;
    }
    default:
      break;
  }
  return OutlineView::eventFilter(watched, event);
}

}  // namespace penvale
