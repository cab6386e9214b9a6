/*
 * Shows outline nodes as a board with one column per status, each column paging its cards in
 * steps, and each card offering a button that moves its node on to the next status. `refresh`
 * rebuilds every column from the host's state, document, index and filter, so widgets never carry
 * state between rebuilds. Only `shown_`, the per-column card limit, survives a rebuild;
 * `resetPaging` sets it and the "more" buttons raise it. `advance` edits the host state and then
 * calls `refresh`.
 */
#include "ui/outline/outline_board_view.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QVBoxLayout>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

using namespace outline;

namespace {
// Cards a column shows at first and adds on each "more" click. For example, a column of 95 cards
// shows 40 with "还有 55 个"; one click shows 80.
constexpr int kBoardStep = 40;
}

OutlineBoardView::OutlineBoardView(OutlineViewHost& host, QWidget* parent) : OutlineView(host, parent) {
  setObjectName(QStringLiteral("outlineBoard"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(this);
  columns_ = new QHBoxLayout(content);
  columns_->setContentsMargins(0, 4, 8, 4);
  columns_->setSpacing(10);
  outer->addWidget(pagingScroll(this, content, {}));
  // Paging has to be set before any refresh, because `refresh` reads one limit per column from
  // `shown_`.
  resetPaging();
}

QString OutlineBoardView::hint() const { return QStringLiteral("点「下一个状态」把卡片推到下一列"); }

// One limit per status column, all equal to the step.
void OutlineBoardView::resetPaging() { shown_ = QList<int>(kStatusCount, kBoardStep); }

void OutlineBoardView::advance(const Node& node) {
  // The next status is worked out from the card as captured when the board was built.
  const QString next = nextStatus(node.card.value(QStringLiteral("status")).toString());
  host_.edit([&](QJsonObject& s) { patchNode(s, node, {{QStringLiteral("status"), next}}); });
  // A rebuild moves the card into its new column.
  refresh();
}

void OutlineBoardView::refresh() {
  styleView(this, host_.colors(), sheetColors_);
  // The old columns are cleared first, so repeated refreshes never stack copies.
  clearViewLayout(columns_);
  const QList<Node> nodes =
      filtered(withCurrentEvents(narrativeNodes(host_.state(), host_.doc(), host_.index()), host_.state()),
               host_.filter());
  const QList<QList<Node>> cols = boardColumns(nodes);
  for (int c = 0; c < kStatusCount; ++c) {
    // `value` yields an empty list if fewer columns came back than `kStatusCount`.
    const QList<Node> col = cols.value(c);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("olColumn"));
    auto* lay = new QVBoxLayout(frame);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->addWidget(viewLabel(statusLabel(statusOfColumn(c)), frame, "olGroup"));
    head->addWidget(viewLabel(QString::number(col.size()), frame, "olCount"));
    head->addStretch(1);
    lay->addLayout(head);
    if (col.isEmpty()) lay->addWidget(viewLabel(QStringLiteral("空"), frame, "olEmpty"));
    // The limit is capped by the column size, so a raised limit never overruns.
    const int shown = qMin(shown_.value(c), int(col.size()));
    for (int i = 0; i < shown; ++i) lay->addWidget(card(col.at(i), frame));
    if (shown < col.size()) {
      auto* more = viewButton(QStringLiteral("这一列还有 %1 个").arg(col.size() - shown), frame, "olMore");
      // `c` is captured by value, so each button raises only its own column's limit. The others
      // keep theirs, because refresh does not reset `shown_`.
      connect(more, &QPushButton::clicked, this, [this, c] {
        shown_[c] += kBoardStep;
        refresh();
      });
      lay->addWidget(more);
    }
    lay->addStretch(1);
    columns_->addWidget(frame, 1);
  }
}

QWidget* OutlineBoardView::card(const Node& node, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("olCard"));
  box->setProperty("event", node.isEvent);
  box->setProperty("nodeId", node.id);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(8, 6, 8, 6);
  lay->setSpacing(3);
  auto* head = new QHBoxLayout;
  head->addWidget(
      viewLabel(node.isEvent ? QStringLiteral("事件") : QString::number(node.number), box, "olMark"));
  auto* title = viewLabel(nodeTitle(node, host_.index()), box);
  title->setWordWrap(true);
  head->addWidget(title, 1);
  lay->addLayout(head);

  QString summary = node.card.value(QStringLiteral("summary")).toString().trimmed();
  // Event nodes have no chapter. A chapter node without its own summary falls back to a snippet of
  // its chapter, requested with 34.
  const Chapter* ch = node.isEvent ? nullptr : chapterOf(host_.doc(), host_.index(), node.id);
  if (summary.isEmpty() && ch) summary = host_.snippets().snippet(*ch, 34);
  if (!summary.isEmpty()) {
    auto* l = viewLabel(summary, box, "olDim");
    l->setWordWrap(true);
    lay->addWidget(l);
  }
  QStringList facts;
  const QString time = node.card.value(QStringLiteral("storyTime")).toString().trimmed();
  const QString pov = node.card.value(QStringLiteral("pov")).toString().trimmed();
  if (!time.isEmpty()) facts << time;
  if (!pov.isEmpty()) facts << pov;
  if (!facts.isEmpty()) {
    auto* l = viewLabel(facts.join(QStringLiteral(" · ")), box, "olCaption");
    l->setWordWrap(true);
    lay->addWidget(l);
  }
  QStringList tags;
  for (const QJsonValue& t : node.card.value(QStringLiteral("tags")).toArray()) tags << t.toString();
  if (!tags.isEmpty()) {
    auto* l = viewLabel(tags.join(QStringLiteral("  ")), box, "olMark");
    l->setWordWrap(true);
    lay->addWidget(l);
  }
  auto* foot = new QHBoxLayout;
  // Reads the character count from the book order; a node missing from the order shows 0.
  const BookOrder::Entry* e = node.isEvent ? nullptr : host_.index().order.find(node.id);
  foot->addWidget(
      viewLabel(node.isEvent ? QStringLiteral("剧情节点") : QStringLiteral("%1 字").arg(e ? e->chars : 0),
                box, "olChars"));
  foot->addStretch(1);
  auto* next = viewButton(QStringLiteral("下一个状态 →"), box, "olNext");
  // The node is copied into the lambda, so a click acts on the node as it was at build time.
  connect(next, &QPushButton::clicked, this, [this, node] { advance(node); });
  foot->addWidget(next);
  lay->addLayout(foot);
  return box;
}

}  // namespace penvale
