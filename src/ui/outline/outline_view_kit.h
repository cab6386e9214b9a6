#pragma once
// Small pieces the structure, timeline, card and board views share: labels and buttons with
// object names for the style sheet, the sheet itself over the theme colours, the status chip,
// node edits and the scroll area that pages on.
#include <QColor>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>

#include "logic/outline/outline_views.h"

namespace penvale {

struct ThemeColors;
class OutlineViewHost;

namespace outline {

QLabel* viewLabel(const QString& text, QWidget* parent, const char* name = nullptr);
QPushButton* viewButton(const QString& text, QWidget* parent, const char* name = nullptr);
/// Deletes every item of the layout (widgets later: one may be running its own click).
void clearViewLayout(QLayout* layout);

/// Accent and warning colours readable on the theme's background.
QColor accentColor(const ThemeColors& c);
QColor warnColor(const ThemeColors& c);
/// Heat cell colour of a level 0–4: the line colour for an empty chapter, then the accent
/// mixed over the background, brighter as the chapter grows.
QColor heatColor(int level, const ThemeColors& c);
/// The style sheet of a view whose root object is named `root`.
QString viewSheet(const QString& root, const ThemeColors& c);
/// Sets the view's sheet when the colours differ from `applied`: a sheet set again re-polishes
/// every child, which a redraw of a page does not need.
void styleView(QWidget* view, const ThemeColors& c, std::optional<ThemeColors>& applied);

/// Merges `fields` into a chapter card or an event of the state.
/// Changes the node's own object in the state (the chapter card, created when missing, or the event).
void editNode(QJsonObject& state, const Node& node, const std::function<void(QJsonObject&)>& change);
void patchNode(QJsonObject& state, const Node& node, const QJsonObject& fields);
/// The index keeps the events as they were when it was built; fields typed since (saved
/// without a rebuild) are taken from the state, so a view redrawn on its own shows them.
QList<Node> withCurrentEvents(QList<Node> nodes, const QJsonObject& state);
/// The document chapter of a chapter node; null for events and missing chapters.
const Chapter* chapterOf(const WorkDoc& doc, const OutlineIndex& index, const QString& chapterId);
/// The chapter's title, or the event's title ("未命名" when blank).
QString nodeTitle(const Node& node, const OutlineIndex& index);
/// "第{n}{unit}" for a chapter, "事件" for an event.
QString nodeMark(const Node& node, const QString& unit);

/// The status chip: each click moves the node one status on, saves, and calls `after`.
QPushButton* statusChip(OutlineViewHost& host, const Node& node, QWidget* parent,
                        const std::function<void()>& after = {});

/// A scroll area over a column of widgets that calls `nearBottom` when scrolled within 240
/// pixels of the end, so a long page goes on as the author reads down.
QScrollArea* pagingScroll(QWidget* parent, QWidget* content, const std::function<void()>& nearBottom);

}  // namespace outline
}  // namespace penvale
