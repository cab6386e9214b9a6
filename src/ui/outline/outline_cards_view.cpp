/*
 * Shows every filtered node as a card, grouped by volume and paged, and provides the pop-up that
 * hangs story-bible assets on a node's cast. OutlineCardsView::refresh rebuilds the whole view
 * each time: it reloads the nodes from the host, filters them, and splits them into consecutive
 * runs per volume in the doc's volume order. Each run is laid out as a grid whose column count
 * depends on the view's width, and the page budget from paging_ stops the layout partway through.
 * Card fields write straight into the state through host_.edit and patchNode. OutlineCastPicker is
 * single-use: it is created per opening, emits picked or createAsked, and schedules its own
 * deletion when dismissed.
 */
#include "ui/outline/outline_cards_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "logic/workspace/settings.h"
#include "ui/outline/outline_view_kit.h"

namespace penvale {

using namespace outline;

namespace {
// Sets both the column count (one card plus a 10 px gap per column) and each card's minimum width,
// which is 40 px less than this.
constexpr int kCardWidth = 300;
}

// --- the cast picker

OutlineCastPicker::OutlineCastPicker(const QList<bible::Asset>& assets, const ThemeColors& colors,
                                     QWidget* window)
    : QFrame(window), assets_(assets) {
  // The object name is the selector that viewSheet and the extra rules below target, so the two
  // must stay equal.
  setObjectName(QStringLiteral("outlineCastPicker"));
  // Without this attribute, the style sheet's border and background would not be painted on this
  // frame.
  setAttribute(Qt::WA_StyledBackground);
  // The three arguments fill %1 to %3 in order: %1 is the line colour for hovered rows, %2 is the
  // foreground colour for list text, and %3 is the ph colour for the border.
  setStyleSheet(
      viewSheet(objectName(), colors) +
      QStringLiteral("#outlineCastPicker { border: 1px solid %3; border-radius: 6px; }"
                     "#outlineCastPicker QListWidget { background: transparent; color: %2; border: none; }"
                     "#outlineCastPicker QListWidget::item:hover { background: %1; }")
          .arg(colors.line, colors.fg, colors.ph));
  // popup() uses height() and width() to flip and clamp the frame, so the size has to be fixed
  // before the first popup.
  setFixedSize(300, 360);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(10, 10, 10, 10);
  lay->setSpacing(6);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("olCastSearch"));
  search_->setPlaceholderText(QStringLiteral("搜人物、设定、道具…"));
  search_->setClearButtonEnabled(true);
  // Every keystroke rebuilds the list from castMatches.
  connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
  lay->addWidget(search_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("olCastList"));
  // fill() stores each asset's id under Qt::UserRole; a click forwards that id.
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { pick(item->data(Qt::UserRole).toString()); });
  lay->addWidget(list_, 1);
  empty_ = viewLabel(QStringLiteral("没有匹配的资料卡"), this, "olEmpty");
  lay->addWidget(empty_);
  auto* foot = new QHBoxLayout;
  // This counts all the assets the picker holds, not only the ones matching the search.
  foot->addWidget(viewLabel(QStringLiteral("共 %1 张").arg(assets_.size()), this, "olDim"));
  foot->addStretch(1);
  auto* create = viewButton(QStringLiteral("去资料库建卡"), this, "olCreate");
  // dismiss() uses deleteLater, so the signal is emitted first, while the picker is still alive.
  connect(create, &QPushButton::clicked, this, [this] {
    Q_EMIT createAsked();
    dismiss();
  });
  foot->addWidget(create);
  lay->addLayout(foot);
  // The first fill uses an empty search.
  fill();
  // The picker stays hidden until popup() places and shows it.
  hide();
}

// If the picker is destroyed without dismiss(), for example together with its window, this keeps
// the application from calling a filter that no longer exists.
OutlineCastPicker::~OutlineCastPicker() { qApp->removeEventFilter(this); }

// Each match gets a row widget holding its title and kind label; the item copies the row's size
// hint so the row is given room in the list.
void OutlineCastPicker::fill() {
  list_->clear();
  const QList<CastOption> options = castMatches(assets_, search_->text());
  for (const CastOption& o : options) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, o.id);
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(6, 3, 6, 3);
    auto* title = viewLabel(o.title, row);
    rl->addWidget(title, 1);
    rl->addWidget(viewLabel(o.kindLabel, row, "olDim"));
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
  // When nothing matches, the "no match" label takes the list's place.
  empty_->setVisible(options.isEmpty());
  list_->setVisible(!options.isEmpty());
}

void OutlineCastPicker::setSearch(const QString& text) { search_->setText(text); }

// Returns the ids in list order, which is the order castMatches returned for the current search.
QStringList OutlineCastPicker::shownIds() const {
  QStringList ids;
  for (int i = 0; i < list_->count(); ++i) ids << list_->item(i)->data(Qt::UserRole).toString();
  return ids;
}

// The connected slot runs during the emit, before dismiss() schedules the picker's deletion.
void OutlineCastPicker::pick(const QString& assetId) {
  Q_EMIT picked(assetId);
  dismiss();
}

// The picker is placed in window coordinates, 2 px below the anchor; with no anchor it starts at
// the window's top-left corner.
void OutlineCastPicker::popup(QWidget* anchor) {
  QWidget* window = parentWidget();
  QPoint at = anchor ? anchor->mapTo(window, QPoint(0, anchor->height() + 2)) : QPoint(0, 0);
  // Kept inside the window: flipped above the anchor when it would run off the bottom.
  if (anchor && at.y() + height() > window->height())
    at.setY(anchor->mapTo(window, QPoint(0, 0)).y() - height() - 2);
  // qMax keeps the upper bound from going negative when the window is smaller than the picker. For
  // example, with a 250 px window and a 300 px picker, the bound is 0 and x becomes 0.
  at.setX(qBound(0, at.x(), qMax(0, window->width() - width())));
  at.setY(qBound(0, at.y(), qMax(0, window->height() - height())));
  move(at);
  show();
  raise();
  search_->setFocus();
  // The filter is installed on the application, so presses and key events anywhere in the app pass
  // through eventFilter while the picker is open.
  qApp->installEventFilter(this);
}

// Every way of closing the picker ends here, and it is deleted, so openCastPicker has to build a
// new one each time.
void OutlineCastPicker::dismiss() {
  qApp->removeEventFilter(this);
  hide();
  deleteLater();
}

// A press outside the picker's rect dismisses it but is not consumed, so the press still reaches
// the widget under it. Escape dismisses the picker and is swallowed.
bool OutlineCastPicker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (!rect().contains(mapFromGlobal(me->globalPosition().toPoint()))) dismiss();
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    dismiss();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

// --- the card view

OutlineCardsView::OutlineCardsView(OutlineViewHost& host, QWidget* parent) : OutlineView(host, parent) {
  setObjectName(QStringLiteral("outlineCards"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(this);
  groups_ = new QVBoxLayout(content);
  // The right and bottom margins keep cards clear of the scroll bar and the bottom edge.
  groups_->setContentsMargins(0, 0, 8, 8);
  groups_->setSpacing(8);
  // When the scroll reaches the end, another page is loaded only if paging_ reports more than is
  // shown of the filtered count.
  outer->addWidget(pagingScroll(this, content, [this] {
    if (paging_.more(int(filtered(nodes_, host_.filter()).size()))) showMore();
  }));
}

QString OutlineCardsView::hint() const { return QStringLiteral("视角、标签填了才能按人/按线筛"); }

void OutlineCardsView::resetPaging() { paging_.reset(); }

// Moves the page budget forward and rebuilds everything; there is no incremental append.
void OutlineCardsView::showMore() {
  paging_.next();
  refresh();
}

// 16 px are reserved for margins and each column takes 310 px. For example, a width of 1000 gives
// (1000 − 16) / 310 = 3 columns, and anything narrower than 326 gives 1.
int OutlineCardsView::columnsFor(int width) const { return qMax(1, (width - 16) / (kCardWidth + 10)); }

void OutlineCardsView::resizeEvent(QResizeEvent* event) {
  OutlineView::resizeEvent(event);
  // A zero columns_ means refresh has never run, so resizes before the first build do nothing;
  // after that, only a change in column count triggers a rebuild.
  if (columns_ != 0 && columnsFor(event->size().width()) != columns_) refresh();
}

// The returned pointer points into nodes_ and is valid only until the next refresh replaces that
// list.
const Node* OutlineCardsView::nodeById(const QString& id) const {
  for (const Node& n : nodes_)
    if (n.id == id) return &n;
  return nullptr;
}

// Entries in the "cast" array that are not strings come back as empty strings.
static QStringList outlineCardCast(const Node& node) {
  QStringList ids;
  for (const QJsonValue& v : node.card.value(QStringLiteral("cast")).toArray()) ids << v.toString();
  return ids;
}

// An unknown node id or an asset already in the cast leaves the state untouched. Otherwise the
// whole cast array is rewritten with the new id appended.
void OutlineCardsView::addCast(const QString& nodeId, const QString& assetId) {
  const Node* node = nodeById(nodeId);
  if (!node) return;
  QStringList cast = outlineCardCast(*node);
  if (cast.contains(assetId)) return;
  cast << assetId;
  // This copy means the patch does not read through a pointer into nodes_, which refresh replaces.
  const Node n = *node;
  host_.edit([&](QJsonObject& s) {
    patchNode(s, n, {{QStringLiteral("cast"), QJsonArray::fromStringList(cast)}});
  });
  refresh();
}

void OutlineCardsView::removeCast(const QString& nodeId, const QString& assetId) {
  const Node* node = nodeById(nodeId);
  if (!node) return;
  QStringList cast = outlineCardCast(*node);
  // removeAll returns the number of entries it removed; zero means the asset was not in the cast,
  // so nothing is written.
  if (!cast.removeAll(assetId)) return;
  const Node n = *node;
  host_.edit([&](QJsonObject& s) {
    patchNode(s, n, {{QStringLiteral("cast"), QJsonArray::fromStringList(cast)}});
  });
  refresh();
}

// Each call creates a new picker parented to the top-level window. nodeId is captured by value so
// that a later pick reaches the right node.
OutlineCastPicker* OutlineCardsView::openCastPicker(const QString& nodeId, QWidget* anchor) {
  auto* picker = new OutlineCastPicker(host_.assets(), host_.colors(), window());
  connect(picker, &OutlineCastPicker::picked, this,
          [this, nodeId](const QString& id) { addCast(nodeId, id); });
  connect(picker, &OutlineCastPicker::createAsked, this, [this] { host_.openAssets(); });
  picker->popup(anchor);
  return picker;
}

void OutlineCardsView::refresh() {
  styleView(this, host_.colors(), sheetColors_);
  clearViewLayout(groups_);
  columns_ = columnsFor(width());
  // Node order here is the order in which refresh expects nodes of the same volume to sit next to
  // each other.
  nodes_ = withCurrentEvents(narrativeNodes(host_.state(), host_.doc(), host_.index()), host_.state());
  const QList<Node> shown = filtered(nodes_, host_.filter());
  QWidget* content = groups_->parentWidget();
  const int total = int(shown.size());
  // remaining is the number of cards still allowed on this page, shared across all volume groups.
  int remaining = paging_.visible(total);
  int at = 0;
  // Example with a budget of 60: if volume A has 40 shown nodes and B has 30, A shows all 40,
  // leaving 20. B shows 20 under "（先显示 20 个）", and the loop stops. A volume with no matching nodes
  // still gets its header and its add button.
  for (const Volume& volume : host_.doc().volumes) {
    QList<Node> group;
    while (at < shown.size() && shown.at(at).volumeId == volume.id) group << shown.at(at++);
    const int k = qMin(int(group.size()), remaining);
    auto* head = new QHBoxLayout;
    head->addWidget(viewLabel(volume.title, content, "olGroup"));
    QString count = QStringLiteral("%1 个节点").arg(group.size());
    if (k < group.size()) count += QStringLiteral("（先显示 %1 个）").arg(k);
    head->addWidget(viewLabel(count, content, "olCount"));
    head->addStretch(1);
    groups_->addLayout(head);
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // Cards fill row by row: card i goes to row i / columns_ and column i % columns_.
    for (int i = 0; i < k; ++i) grid->addWidget(card(group.at(i), content), i / columns_, i % columns_);
    for (int c = 0; c < columns_; ++c) grid->setColumnStretch(c, 1);
    groups_->addLayout(grid);
    auto* add = viewButton(QStringLiteral("＋ 事件卡"), content, "olMore");
    // A new event card is anchored after the volume's last chapter, or at the volume's start when
    // it has no chapters.
    const QString after = volume.chapters.isEmpty() ? QString() : volume.chapters.last().id;
    connect(add, &QPushButton::clicked, this, [this, vid = volume.id, after] { host_.addEvent(vid, after); });
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(add);
    addRow->addStretch(1);
    groups_->addLayout(addRow);
    remaining -= k;
    if (k < group.size()) break;  // the page ends inside this group
  }
  // The button shows how many nodes are visible out of the filtered total.
  if (paging_.more(total)) {
    auto* more =
        viewButton(QStringLiteral("继续显示（已 %1 / %2 个节点）").arg(paging_.visible(total)).arg(total),
                   content, "olMore");
    connect(more, &QPushButton::clicked, this, &OutlineCardsView::showMore);
    groups_->addWidget(more);
  }
  groups_->addStretch(1);
}

QWidget* OutlineCardsView::card(const Node& node, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("olCard"));
  // The event flag and the node id are set as dynamic properties on the card frame.
  box->setProperty("event", node.isEvent);
  box->setProperty("nodeId", node.id);
  box->setMinimumWidth(kCardWidth - 40);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(10, 8, 10, 8);
  lay->setSpacing(5);

  // This writes on textEdited, which fires only on user input, so filling the fields with stored
  // text never writes back. Each edit replaces the whole value for its key.
  auto field = [this, node](QLineEdit* edit, const QString& key) {
    connect(edit, &QLineEdit::textEdited, this, [this, node, key](const QString& t) {
      host_.edit([&](QJsonObject& s) { patchNode(s, node, {{key, t}}); });
    });
  };
  auto* head = new QHBoxLayout;
  head->addWidget(
      viewLabel(node.isEvent ? QStringLiteral("事件") : QString::number(node.number), box, "olMark"));
  if (node.isEvent) {
    auto* title = new QLineEdit(node.card.value(QStringLiteral("title")).toString(), box);
    title->setObjectName(QStringLiteral("olTitleEdit"));
    field(title, QStringLiteral("title"));
    head->addWidget(title, 1);
  } else {
    auto* title = viewButton(nodeTitle(node, host_.index()), box, "olLink");
    title->setToolTip(QStringLiteral("点标题打开这一章"));
    connect(title, &QPushButton::clicked, this, [this, id = node.id] { host_.openChapter(id); });
    head->addWidget(title, 1);
  }
  head->addWidget(statusChip(host_, node, box));
  lay->addLayout(head);

  auto* summary = new QLineEdit(node.card.value(QStringLiteral("summary")).toString(), box);
  summary->setObjectName(QStringLiteral("olSummary"));
  QString placeholder =
      node.isEvent ? QStringLiteral("这里面绕不过去的是什么") : QStringLiteral("这一章发生了什么");
  // For a chapter, a 34-character snippet of its text replaces the generic placeholder when one
  // exists.
  if (const Chapter* ch = node.isEvent ? nullptr : chapterOf(host_.doc(), host_.index(), node.id)) {
    const QString snip = host_.snippets().snippet(*ch, 34);
    if (!snip.isEmpty()) placeholder = snip;
  }
  summary->setPlaceholderText(placeholder);
  field(summary, QStringLiteral("summary"));
  lay->addWidget(summary);

  auto* form = new QGridLayout;
  form->setHorizontalSpacing(8);
  form->setVerticalSpacing(4);
  // Each call appends a labelled row below the last one.
  auto addRow = [&](const QString& label, QWidget* w) {
    const int r = form->rowCount();
    form->addWidget(viewLabel(label, box, "olDim"), r, 0, Qt::AlignTop);
    form->addWidget(w, r, 1);
  };
  auto* time = new QLineEdit(node.card.value(QStringLiteral("storyTime")).toString(), box);
  time->setObjectName(QStringLiteral("olStoryTime"));
  time->setPlaceholderText(QStringLiteral("什么时候"));
  field(time, QStringLiteral("storyTime"));
  addRow(QStringLiteral("时间"), time);
  auto* pov = new QLineEdit(node.card.value(QStringLiteral("pov")).toString(), box);
  pov->setObjectName(QStringLiteral("olPov"));
  pov->setPlaceholderText(QStringLiteral("谁在这一章"));
  field(pov, QStringLiteral("pov"));
  addRow(QStringLiteral("视角"), pov);

  // Cast chips (a click takes one off), then the ways to hang or create a card.
  auto* castBox = new QWidget(box);
  castBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* castRows = new QVBoxLayout(castBox);
  castRows->setContentsMargins(0, 0, 0, 0);
  castRows->setSpacing(4);
  QHBoxLayout* castRow = nullptr;
  int slot = 0;
  // Chips run left to right, two to a line, so a long name still fits a card.
  auto place = [&](QWidget* w) {
    if (slot % 2 == 0) {
      if (castRow) castRow->addStretch(1);
      castRow = new QHBoxLayout;
      castRow->setSpacing(4);
      castRows->addLayout(castRow);
    }
    castRow->addWidget(w);
    ++slot;
  };
  const QList<bible::Asset>& assets = host_.assets();
  for (const QString& id : outlineCardCast(node)) {
    // Shown for cast ids that match no asset the host still lists.
    QString title = QStringLiteral("（已删卡）");
    for (const bible::Asset& a : assets)
      if (a.id == id) title = a.title;
    auto* chip = viewButton(title + QStringLiteral(" ×"), castBox, "olCast");
    chip->setProperty("assetId", id);
    connect(chip, &QPushButton::clicked, this, [this, nid = node.id, id] { removeCast(nid, id); });
    place(chip);
  }
  auto* hang = viewButton(QStringLiteral("＋ 挂资料卡"), castBox, "olHang");
  hang->setToolTip(castTip(assets));
  connect(hang, &QPushButton::clicked, this, [this, nid = node.id, hang] { openCastPicker(nid, hang); });
  place(hang);
  const bool anySetting = std::any_of(assets.begin(), assets.end(), [](const bible::Asset& a) {
    return a.kind == bible::AssetKind::Setting;
  });
  // A shortcut to the asset library appears when there are no assets at all, or when none of them
  // is of kind Setting.
  if (assets.isEmpty() || !anySetting) {
    auto* create = viewButton(assets.isEmpty() ? QStringLiteral("去建卡") : QStringLiteral("＋设定卡"),
                              castBox, "olCreate");
    create->setToolTip(
        assets.isEmpty()
            ? QStringLiteral("资料库还没有卡，去建一张人物或设定卡再来挂")
            : QStringLiteral("现在只能挂人物卡：设定、道具（刀、铜牌、宅子）也要有卡才能挂，去资料库建一张"));
    connect(create, &QPushButton::clicked, this, [this] { host_.openAssets(); });
    place(create);
  }
  // castRow cannot be null here, because the hang button is always placed.
  castRow->addStretch(1);
  addRow(QStringLiteral("人物"), castBox);

  QStringList tagList;
  for (const QJsonValue& t : node.card.value(QStringLiteral("tags")).toArray()) tagList << t.toString();
  // Tags are shown joined by spaces; edits are split again with parseTags and stored as an array.
  auto* tags = new QLineEdit(tagList.join(u' '), box);
  tags->setObjectName(QStringLiteral("olTags"));
  tags->setPlaceholderText(QStringLiteral("伏笔 高潮 过渡（空格分隔）"));
  connect(tags, &QLineEdit::textEdited, this, [this, node](const QString& t) {
    const QJsonArray parsed = QJsonArray::fromStringList(parseTags(t));
    host_.edit([&](QJsonObject& s) { patchNode(s, node, {{QStringLiteral("tags"), parsed}}); });
  });
  addRow(QStringLiteral("标签"), tags);
  form->setColumnStretch(1, 1);
  lay->addLayout(form);
  lay->addStretch(1);

  auto* foot = new QHBoxLayout;
  // A chapter missing from the book order shows 0 characters.
  const BookOrder::Entry* e = node.isEvent ? nullptr : host_.index().order.find(node.id);
  foot->addWidget(
      viewLabel(node.isEvent ? QStringLiteral("剧情节点") : QStringLiteral("%1 字").arg(e ? e->chars : 0),
                box, "olChars"));
  foot->addStretch(1);
  if (node.isEvent) {
    auto* del = viewButton(QStringLiteral("删"), box, "olDelete");
    connect(del, &QPushButton::clicked, this,
            [this, id = node.id] { host_.edit([&](QJsonObject& s) { deleteEvent(s, id); }, true); });
    foot->addWidget(del);
  } else {
    auto* director = viewButton(QStringLiteral("导演"), box, "olDirector");
    director->setToolTip(QStringLiteral("章导演卡：拆拍、写前检查、章后回执"));
    connect(director, &QPushButton::clicked, this, [this, id = node.id] { Q_EMIT directorRequested(id); });
    foot->addWidget(director);
    auto* open = viewButton(QStringLiteral("打开"), box, "olOpen");
    connect(open, &QPushButton::clicked, this, [this, id = node.id] { host_.openChapter(id); });
    foot->addWidget(open);
  }
  lay->addLayout(foot);
  return box;
}

}  // namespace penvale
