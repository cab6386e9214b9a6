/*
 * Shared helpers for the story-map views. They build widgets named for the shared style sheet,
 * derive colors from the theme and build that sheet, edit a node's card inside the state object,
 * and provide a scroll area that reports nearing its bottom for paging. The sheet is scoped to one
 * view by its object name, and each widget picks its rules by the object name and properties set
 * here and by the views. patchNode and statusChip change cards through editNode.
 */
#include "ui/outline/outline_view_kit.h"

#include <QJsonArray>
#include <QLayout>
#include <QScrollBar>

#include "logic/workspace/settings.h"
#include "store/outlinestore.h"
#include "ui/outline/outline_view_host.h"

namespace penvale::outline {

QLabel* viewLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  // Plain text, so titles and summaries typed by the author are never read as rich-text markup.
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* viewButton(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  // NoFocus keeps a click from taking focus away from a field being typed in.
  b->setFocusPolicy(Qt::NoFocus);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

void clearViewLayout(QLayout* layout) {
  // Items are taken from the front until none are left. Widgets are hidden at once but deleted
  // later, because this can run from a signal of a widget inside the layout, such as the more
  // button.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // A nested layout is emptied first; deleting its item then deletes the layout itself.
    if (QLayout* l = item->layout()) clearViewLayout(l);
    delete item;
  }
}

// A background with lightness above 128 of 255 counts as a light theme.
static bool outlineKitLightTheme(const ThemeColors& c) { return QColor(c.bg).lightness() > 128; }

QColor accentColor(const ThemeColors& c) {
  return outlineKitLightTheme(c) ? QColor(0x9a, 0x64, 0x18) : QColor(0xd8, 0xa2, 0x5a);
}

QColor warnColor(const ThemeColors& c) {
  return outlineKitLightTheme(c) ? QColor(0xb8, 0x3c, 0x3f) : QColor(0xe0, 0x57, 0x5b);
}

QColor heatColor(int level, const ThemeColors& c) {
  // Level 0 or below uses the line color; higher levels blend from the background toward the
  // accent, clamped to 4. Example: level 2 takes t = 0.5, halfway; level 9 clamps to 4, t = 1, the
  // accent itself.
  if (level <= 0) return QColor(c.line);
  static const double kMix[] = {0, 0.3, 0.5, 0.72, 1.0};
  const double t = kMix[qBound(1, level, 4)];
  const QColor bg(c.bg), ac = accentColor(c);
  return QColor::fromRgbF(float(bg.redF() + (ac.redF() - bg.redF()) * t),
                          float(bg.greenF() + (ac.greenF() - bg.greenF()) * t),
                          float(bg.blueF() + (ac.blueF() - bg.blueF()) * t));
}

// Every selector is prefixed with the view's object name, so the sheet reaches only that view and
// its children. Placeholders are filled below as %1 bg, %2 fg, %3 dim, %4 line, %5 accent, %6 warn
// and %7 ph.
QString viewSheet(const QString& root, const ThemeColors& c) {
  const QString accent = accentColor(c).name(), warn = warnColor(c).name();
  QString s = QStringLiteral(
      "#ROOT { background: %1; }"
      "#ROOT QWidget#olContent, #ROOT QScrollArea { background: transparent; border: none; }"
      "#ROOT QLabel { color: %2; background: transparent; }"
      "#ROOT QLabel#olHint, #ROOT QLabel#olDim, #ROOT QLabel#olChars, #ROOT QLabel#olEmpty,"
      " #ROOT QLabel#olCaption { color: %3; font-size: 12px; }"
      "#ROOT QLabel#olSection { font-size: 14px; font-weight: bold; padding-top: 6px; }"
      "#ROOT QLabel#olGroup { font-weight: bold; padding-top: 6px; }"
      "#ROOT QLabel#olWarnGroup { font-weight: bold; padding-top: 6px; color: %6; }"
      "#ROOT QLabel#olMark { color: %5; font-size: 12px; }"
      "#ROOT QLabel#olCount { color: %3; font-size: 12px; padding-top: 6px; }"
      "#ROOT QLabel#olYear { color: %3; font-size: 12px; }"
      "#ROOT QLabel#olYearBad { color: %6; font-size: 12px; font-weight: bold; }"
      "#ROOT QFrame#olNode, #ROOT QFrame#olCard, #ROOT QFrame#olColumn {"
      " background: transparent; border: 1px solid %4; border-radius: 4px; }"
      "#ROOT QFrame#olNode[event=\"true\"], #ROOT QFrame#olCard[event=\"true\"] { border: 1px dashed %7; }"
      "#ROOT QFrame#olNode[dropTarget=\"true\"] { border-color: %5; }"
      "#ROOT QLineEdit { background: transparent; color: %2; border: 1px solid %4; border-radius: 3px;"
      " padding: 2px 6px; }"
      "#ROOT QPushButton { color: %2; background: transparent; border: 1px solid %4; border-radius: 3px;"
      " padding: 2px 8px; font-size: 12px; }"
      "#ROOT QPushButton:checked { color: %5; border-color: %5; }"
      "#ROOT QPushButton#olLink { border: none; padding: 0; font-size: 13px; text-align: left; }"
      "#ROOT QPushButton#olLink:hover { color: %5; }"
      "#ROOT QPushButton#olTodo { border: none; padding: 1px 0 1px 14px; text-align: left; font-size: 12px; }"
      "#ROOT QPushButton#olTodo:hover { color: %5; }"
      "#ROOT QPushButton#olChip { color: %5; border-color: %5; border-radius: 9px; }"
      "#ROOT QPushButton#olCast { border-radius: 9px; }"
      "#ROOT QPushButton#olDelete { color: %6; }"
      "#ROOT QPushButton#olMore { color: %3; border-style: dashed; }");
  s.replace(QStringLiteral("ROOT"), root);
  return s.arg(c.bg, c.fg, c.dim, c.line, accent, warn, c.ph);
}

void styleView(QWidget* view, const ThemeColors& c, std::optional<ThemeColors>& applied) {
  // Setting a style sheet re-polishes the whole subtree, so it is skipped when the colors equal
  // the last applied set; applied starts empty, so the first call always sets it.
  if (applied == c) return;
  applied = c;
  view->setStyleSheet(viewSheet(view->objectName(), c));
}

void editNode(QJsonObject& state, const Node& node, const std::function<void(QJsonObject&)>& change) {
  // Chapter cards live under metas, keyed by chapter id, and are created empty when missing; QJson
  // values are copies, so each level is written back.
  if (!node.isEvent) {
    QJsonObject metas = state.value(QStringLiteral("metas")).toObject();
    QJsonObject card = metas.value(node.id).toObject();
    change(card);
    metas.insert(node.id, card);
    state.insert(QStringLiteral("metas"), metas);
    return;
  }
  // An event changes only where its id is found; an unknown id leaves the state unchanged.
  QJsonArray events = state.value(QStringLiteral("events")).toArray();
  for (int i = 0; i < events.size(); ++i) {
    QJsonObject ev = events.at(i).toObject();
    if (ev.value(QStringLiteral("id")).toString() != node.id) continue;
    change(ev);
    events.replace(i, ev);
    state.insert(QStringLiteral("events"), events);
    return;
  }
}

void patchNode(QJsonObject& state, const Node& node, const QJsonObject& fields) {
  editNode(state, node, [&fields](QJsonObject& o) {
    // Shallow merge: each field replaces the key of the same name and leaves the others.
    for (auto it = fields.begin(); it != fields.end(); ++it) o.insert(it.key(), it.value());
  });
}

QList<Node> withCurrentEvents(QList<Node> nodes, const QJsonObject& state) {
  QHash<QString, QJsonObject> current;
  // Events are keyed by id; a node whose id the state lacks keeps its old card.
  for (const QJsonObject& ev : eventsOf(state)) current.insert(ev.value(QStringLiteral("id")).toString(), ev);
  for (Node& n : nodes)
    if (n.isEvent)
      if (auto it = current.constFind(n.id); it != current.cend()) n.card = *it;
  return nodes;
}

const Chapter* chapterOf(const WorkDoc& doc, const OutlineIndex& index, const QString& chapterId) {
  // The book order names the chapter's volume, so only that volume is searched; a chapter outside
  // the order yields null.
  const BookOrder::Entry* e = index.order.find(chapterId);
  if (!e) return nullptr;
  for (const Volume& v : doc.volumes) {
    if (v.id != e->volumeId) continue;
    for (const Chapter& ch : v.chapters)
      if (ch.id == chapterId) return &ch;
  }
  return nullptr;
}

QString nodeTitle(const Node& node, const OutlineIndex& index) {
  if (node.isEvent) {
    const QString t = node.card.value(QStringLiteral("title")).toString().trimmed();
    // An event with a missing or blank title reads 未命名; a chapter outside the book order gets an
    // empty title.
    return t.isEmpty() ? QStringLiteral("未命名") : t;
  }
  const BookOrder::Entry* e = index.order.find(node.id);
  return e ? e->title : QString();
}

QString nodeMark(const Node& node, const QString& unit) {
  // Example: chapter 12 with unit 章 reads 第12章.
  return node.isEvent ? QStringLiteral("事件") : QStringLiteral("第%1%2").arg(node.number).arg(unit);
}

QPushButton* statusChip(OutlineViewHost& host, const Node& node, QWidget* parent,
                        const std::function<void()>& after) {
  const QString status = node.card.value(QStringLiteral("status")).toString();
  auto* chip = viewButton(statusLabel(status), parent, "olChip");
  chip->setProperty("status", status);
  QObject::connect(chip, &QPushButton::clicked, chip, [&host, node, chip, after] {
    // The current status is kept on the chip rather than in the captured node, so repeated clicks
    // advance from the last status set. The edit is not structural, so the chip updates its own
    // text. host is captured by reference and must outlive the chip.
    const QString next = nextStatus(chip->property("status").toString());
    host.edit([&](QJsonObject& s) { patchNode(s, node, {{QStringLiteral("status"), next}}); });
    chip->setProperty("status", next);
    chip->setText(statusLabel(next));
    if (after) after();
  });
  return chip;
}

QScrollArea* pagingScroll(QWidget* parent, QWidget* content, const std::function<void()>& nearBottom) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  content->setObjectName(QStringLiteral("olContent"));
  // Never squeezed below what its rows need: the area scrolls instead of flattening fields.
  if (QLayout* layout = content->layout()) layout->setSizeConstraint(QLayout::SetMinimumSize);
  scroll->setWidget(content);
  QScrollBar* bar = scroll->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, scroll, [bar, nearBottom](int value) {
    // Fires on every scroll step within 240 px of the bottom, and only when there is anything to
    // scroll (maximum above 0); callers check for more rows themselves.
    if (nearBottom && bar->maximum() > 0 && bar->maximum() - value < 240) nearBottom();
  });
  return scroll;
}

}  // namespace penvale::outline
