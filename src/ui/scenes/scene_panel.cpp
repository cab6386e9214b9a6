/*
 * Shows a scene sheet for the whole work as an overlay: a filterable table of episode, act and
 * scene rows, a detail pane with the chosen scene's heading and dialogue skeleton, a small form
 * that rewrites that heading in the chapter text, and export of the sheet. open() resets the
 * filters when the panel was hidden and calls rebuild(), which builds sheet_ from every chapter's
 * block text and then refreshes the header, the person list, the table and the detail pane in that
 * order. selected_ is an index into sheet_.scenes, with -1 meaning none; each method that reads it
 * checks the range first, because a rebuild can shrink the sheet. filling_ stops the person box's
 * index signal from redrawing the table while that box is being filled.
 */
#include "ui/scenes/scene_panel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/exchange/export_service.h"
#include "logic/search/block_text.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"

namespace penvale {

using scenes::Episode;
using scenes::Scene;

namespace {

constexpr int kSceneFrameMargin = 24;
constexpr int kSceneFrameMaxWidth = 1280;
constexpr int kSceneMessageMs = 8000;
// Stands in for an empty time, inside/outside or cast cell, so empty and missing cells look the
// same.
const QString kSceneDash = QStringLiteral("—");

// Values start at 1, so an item whose kind role was never set reads as 0 through toInt() and
// matches no kind.
enum RowKind { EpisodeRow = 1, ActRow, SceneRow };
// Both roles are stored on column 0 of every row; kOrderRole holds an index into sheet_.scenes.
constexpr int kKindRole = Qt::UserRole;
constexpr int kOrderRole = Qt::UserRole + 1;

QLabel* sceneLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  // Plain text, so a place or heading taken from the document is never read as markup.
  l->setTextFormat(Qt::PlainText);
  // The object name is what the selectors in styleSelf() match, so renaming one drops its style.
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* sceneButton(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setCursor(Qt::PointingHandCursor);
  // No focus policy, so a click leaves keyboard focus where it was.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QString sceneOrDash(const QString& s) { return s.isEmpty() ? kSceneDash : s; }

}  // namespace

ScenePanel::ScenePanel(AppContext& ctx, QWidget* parent)
    : OverlayPanel({.maxWidth = kSceneFrameMaxWidth, .margin = kSceneFrameMargin}, parent),
      ctx_(ctx),
      writer_(std::make_unique<exchange::ExportWriter>()) {
  setObjectName(QStringLiteral("scenePanel"));
  *writer_ = exchange::ExportWriter::forPlaces(ctx_.places());
  colors_ = ctx_.preferences().appearance().colors;
  build();
  styleSelf();
  connect(&ctx_.preferences(), &Preferences::appearanceChanged, this,
          [this](const Appearance& a) { setColors(a.colors); });
  // Chapters changed while the sheet is open (a heading written back, a text arriving).
  connect(&ctx_.session(), &App::docChanged, this, [this] {
    // A hidden panel skips the work; open() rebuilds anyway before showing.
    if (isVisible()) rebuild();
  });
  // Starts hidden; only open() shows it.
  hide();
}

ScenePanel::~ScenePanel() = default;

void ScenePanel::build() {
  frame()->setObjectName(QStringLiteral("sceneFrame"));
  auto* col = new QVBoxLayout(frame());
  col->setContentsMargins(20, 14, 20, 12);
  col->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(sceneLabel(QStringLiteral("场次表"), frame(), "sceneTitle"));
  summary_ = sceneLabel(QString(), frame(), "sceneDim");
  head->addWidget(summary_, 1);
  person_ = new QComboBox(frame());
  person_->setObjectName(QStringLiteral("scenePerson"));
  person_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // refreshPeople() clears and refills this box, which fires index changes; filling_ stops each of
  // them from redrawing the table.
  connect(person_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) refreshTable();
  });
  keyword_ = new QLineEdit(frame());
  keyword_->setObjectName(QStringLiteral("sceneKeyword"));
  keyword_->setPlaceholderText(QStringLiteral("搜场景 / 摘要"));
  keyword_->setClearButtonEnabled(true);
  keyword_->setFixedWidth(180);
  // Not guarded by filling_, so every edit, including the clear() in open(), redraws the table
  // from the current sheet.
  connect(keyword_, &QLineEdit::textChanged, this, [this] { refreshTable(); });
  export_ = new QToolButton(frame());
  export_->setObjectName(QStringLiteral("sceneExport"));
  export_->setText(QStringLiteral("导出场次表 ▾"));
  export_->setPopupMode(QToolButton::InstantPopup);
  export_->setCursor(Qt::PointingHandCursor);
  auto* menu = new QMenu(export_);
  menu->addAction(QStringLiteral("Word 表格 .docx"), this, [this] { exportSheet(QStringLiteral("docx")); });
  menu->addAction(QStringLiteral("Markdown .md"), this, [this] { exportSheet(QStringLiteral("md")); });
  export_->setMenu(menu);
  close_ = new QToolButton(frame());
  close_->setObjectName(QStringLiteral("sceneClose"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭（Esc）"));
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, &ScenePanel::closePanel);
  head->addWidget(person_);
  head->addWidget(keyword_);
  head->addWidget(export_);
  head->addWidget(close_);
  col->addLayout(head);

  message_ = sceneLabel(QString(), frame(), "sceneMessage");
  message_->setWordWrap(true);
  message_->hide();
  col->addWidget(message_);

  auto* body = new QHBoxLayout;
  body->setSpacing(14);
  auto* left = new QVBoxLayout;
  table_ = new QTreeWidget(frame());
  table_->setObjectName(QStringLiteral("sceneTable"));
  table_->setColumnCount(7);
  table_->setHeaderLabels({QStringLiteral("集"), QStringLiteral("场"), QStringLiteral("场景"),
                           QStringLiteral("时间"), QStringLiteral("内外"), QStringLiteral("人物"),
                           QStringLiteral("字数")});
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->header()->setStretchLastSection(false);
  table_->header()->setSectionResizeMode(QHeaderView::Interactive);
  const int widths[] = {44, 40, 170, 56, 48, 150, 64};
  for (int i = 0; i < 7; ++i) table_->setColumnWidth(i, widths[i]);
  // Only the cast column stretches; the others keep the widths above and stay resizable by hand.
  table_->header()->setSectionResizeMode(5, QHeaderView::Stretch);
  connect(table_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    const int kind = item->data(0, kKindRole).toInt();
    // An episode row carries the order of its first shown scene, so clicking it selects that
    // scene; act rows carry no order and are ignored.
    if (kind == SceneRow || kind == EpisodeRow) selectScene(item->data(0, kOrderRole).toInt());
  });
  connect(table_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kKindRole).toInt() == SceneRow) {
      selectScene(item->data(0, kOrderRole).toInt());
      // Going through the button reuses its range check, its closing of the panel and its signal.
      gotoButton_->click();
    }
  });
  empty_ = sceneLabel(QStringLiteral("没有匹配的场次。"), frame(), "sceneDim");
  empty_->hide();
  left->addWidget(table_, 1);
  left->addWidget(empty_);
  body->addLayout(left, 3);

  auto* scroll = new QScrollArea(frame());
  scroll->setObjectName(QStringLiteral("sceneDetailScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget(scroll);
  holder->setObjectName(QStringLiteral("sceneDetailHolder"));
  auto* right = new QVBoxLayout(holder);
  right->setContentsMargins(0, 0, 8, 0);
  right->setSpacing(8);

  hint_ = new QWidget(holder);
  auto* hintCol = new QVBoxLayout(hint_);
  hintCol->setContentsMargins(0, 0, 0, 0);
  auto* pick = sceneLabel(QStringLiteral("左边点一场，这里显示它的台词骨架。"), hint_, "sceneDetailHead");
  pick->setWordWrap(true);
  auto* tip = new QLabel(hint_);
  tip->setObjectName(QStringLiteral("sceneDim"));
  tip->setTextFormat(Qt::RichText);
  tip->setWordWrap(true);
  // Rich text, so both pieces are escaped before they are put into the markup around the code
  // sample.
  tip->setText(QStringLiteral("场景头写成 <code>%1</code>%2")
                   .arg(QStringLiteral("△ 地点　时间　内/外　人物：甲、乙").toHtmlEscaped(),
                        QStringLiteral("，这张表就能自动认出地点、时间、内外和人物。 "
                                       "没写人物时按「角色：台词」的行首推断。")
                            .toHtmlEscaped()));
  hintCol->addWidget(pick);
  hintCol->addWidget(tip);
  right->addWidget(hint_);

  detail_ = new QWidget(holder);
  auto* d = new QVBoxLayout(detail_);
  d->setContentsMargins(0, 0, 0, 0);
  d->setSpacing(6);
  auto* detailTop = new QHBoxLayout;
  detailHead_ = sceneLabel(QString(), detail_, "sceneDetailHead");
  detailWords_ = sceneLabel(QString(), detail_, "sceneDim");
  detailTop->addWidget(detailHead_);
  detailTop->addWidget(detailWords_);
  detailTop->addStretch(1);
  d->addLayout(detailTop);
  auto* headRow = new QHBoxLayout;
  heading_ = sceneLabel(QString(), detail_, "sceneHeading");
  heading_->setWordWrap(true);
  editButton_ = sceneButton(QStringLiteral("改这一场"), detail_, "sceneEdit");
  editButton_->setToolTip(QStringLiteral("只改场景头那一行，台词动作不动"));
  connect(editButton_, &QPushButton::clicked, this, &ScenePanel::openForm);
  headRow->addWidget(heading_, 1);
  headRow->addWidget(editButton_, 0, Qt::AlignTop);
  d->addLayout(headRow);

  form_ = new QWidget(detail_);
  form_->setObjectName(QStringLiteral("sceneForm"));
  form_->setAttribute(Qt::WA_StyledBackground);
  auto* f = new QVBoxLayout(form_);
  f->setContentsMargins(10, 8, 10, 8);
  auto* grid = new QFormLayout;
  grid->setLabelAlignment(Qt::AlignRight);
  place_ = new QLineEdit(form_);
  place_->setObjectName(QStringLiteral("scenePlace"));
  time_ = new QLineEdit(form_);
  time_->setObjectName(QStringLiteral("sceneTime"));
  time_->setPlaceholderText(QStringLiteral("日 / 夜 / 清晨"));
  io_ = new QComboBox(form_);
  io_->setObjectName(QStringLiteral("sceneIo"));
  // The first entry stores an empty value, so a heading with no inside/outside mark maps to "不写".
  io_->addItem(QStringLiteral("不写"), QString());
  for (const QString& mark : {QStringLiteral("内"), QStringLiteral("外"), QStringLiteral("内外")})
    io_->addItem(mark, mark);
  cast_ = new QLineEdit(form_);
  cast_->setObjectName(QStringLiteral("sceneCast"));
  cast_->setPlaceholderText(QStringLiteral("用、分隔，如：沈砚、老周"));
  grid->addRow(QStringLiteral("地点"), place_);
  grid->addRow(QStringLiteral("时间"), time_);
  grid->addRow(QStringLiteral("内外"), io_);
  grid->addRow(QStringLiteral("人物"), cast_);
  f->addLayout(grid);
  preview_ = sceneLabel(QString(), form_, "sceneDim");
  preview_->setWordWrap(true);
  f->addWidget(preview_);
  auto* formButtons = new QHBoxLayout;
  write_ = sceneButton(QStringLiteral("写回正文"), form_, "sceneWrite");
  auto* cancel = sceneButton(QStringLiteral("取消"), form_, "sceneCancel");
  connect(write_, &QPushButton::clicked, this, &ScenePanel::writeBack);
  connect(cancel, &QPushButton::clicked, this, [this] { form_->hide(); });
  formButtons->addWidget(write_);
  formButtons->addWidget(cancel);
  formButtons->addStretch(1);
  f->addLayout(formButtons);
  for (QLineEdit* e : {place_, time_, cast_})
    connect(e, &QLineEdit::textChanged, this, &ScenePanel::refreshPreview);
  connect(io_, &QComboBox::currentIndexChanged, this, &ScenePanel::refreshPreview);
  form_->hide();
  d->addWidget(form_);

  skeleton_ = new QWidget(detail_);
  skeleton_->setObjectName(QStringLiteral("sceneSkeleton"));
  auto* lines = new QVBoxLayout(skeleton_);
  lines->setContentsMargins(0, 4, 0, 4);
  lines->setSpacing(4);
  d->addWidget(skeleton_);
  gotoButton_ = sceneButton(QStringLiteral("跳到这一场"), detail_, "sceneGoto");
  connect(gotoButton_, &QPushButton::clicked, this, [this] {
    if (selected_ < 0 || selected_ >= sheet_.scenes.size()) return;
    // A copy, so the ids emitted below do not depend on sheet_ staying unchanged while
    // closePanel()'s closed signal and the receivers run.
    const Scene s = sheet_.scenes[selected_];
    closePanel();
    Q_EMIT gotoScene(s.chapterId, s.sceneIndex);
  });
  d->addWidget(gotoButton_, 0, Qt::AlignLeft);
  detail_->hide();
  right->addWidget(detail_);
  right->addStretch(1);
  scroll->setWidget(holder);
  body->addWidget(scroll, 2);
  col->addLayout(body, 1);
  placeFrame();
}

void ScenePanel::styleSelf() {
  const ThemeColors& c = colors_;
  const QColor bg(c.bg);
  // Lightness above 128 on the 0–255 scale counts as a light theme and picks the darker accent.
  const bool light = bg.lightness() > 128;
  const QString backdrop = backdropColor(c);
  const QString accent = light ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a");
  // The raised surface (form and table header) is a shade darker than a light background, or
  // lighter than a dark one.
  const QString raised = light ? bg.darker(104).name() : bg.lighter(118).name();
  // Placeholders: %1 background, %2 text, %3 dim, %4 line, %5 backdrop, %6 accent, %7 raised.
  setStyleSheet(
      QStringLiteral(
          "#scenePanel { background: %5; }"
          "#sceneFrame { background: %1; border: 1px solid %4; border-radius: 6px; }"
          "#sceneFrame QLabel { color: %2; background: transparent; }"
          "#sceneFrame QLabel#sceneTitle { font-size: 16px; font-weight: bold; }"
          "#sceneFrame QLabel#sceneDim { color: %3; font-size: 12px; }"
          "#sceneFrame QLabel#sceneDetailHead { font-weight: bold; }"
          "#sceneFrame QLabel#sceneHeading { font-weight: bold; border-left: 2px solid %6; padding-left: "
          "6px; }"
          "#sceneFrame QLabel#sceneMessage { color: %6; font-size: 12px; }"
          "#sceneFrame QLabel#sceneAction { color: %3; }"
          "#sceneFrame QWidget#sceneForm { background: %7; border: 1px solid %4; border-radius: 4px; }"
          "#sceneFrame QLineEdit, #sceneFrame QComboBox { background: transparent; color: %2;"
          " border: 1px solid %4; border-radius: 3px; padding: 2px 6px; }"
          "#sceneFrame QComboBox QAbstractItemView { background: %1; color: %2; }"
          "#sceneFrame QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "#sceneFrame QPushButton#sceneWrite { color: %6; border-color: %6; }"
          "#sceneFrame QToolButton { color: %2; background: transparent; border: none; padding: 2px 6px; }"
          "#sceneFrame QToolButton::menu-indicator { image: none; width: 0; }"
          "#sceneFrame QToolButton#sceneClose { font-size: 18px; }"
          "#sceneFrame QTreeWidget { background: transparent; color: %2; border: 1px solid %4;"
          " border-radius: 3px; font-size: 13px; }"
          "#sceneFrame QTreeWidget::item { padding: 2px 0; }"
          "#sceneFrame QTreeWidget::item:selected { background: %4; color: %2; }"
          "#sceneFrame QHeaderView::section { background: %7; color: %3; border: none;"
          " border-bottom: 1px solid %4; padding: 3px 4px; font-size: 12px; }"
          "#sceneFrame QScrollArea, #sceneFrame QWidget#sceneDetailHolder { background: transparent; }"
          "#sceneFrame QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
          "#sceneFrame QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 32px; }"
          "#sceneFrame QScrollBar::add-line:vertical, #sceneFrame QScrollBar::sub-line:vertical { height: 0; "
          "}"
          "#sceneFrame QScrollBar::add-page:vertical, #sceneFrame QScrollBar::sub-page:vertical {"
          " background: transparent; }")
          .arg(c.bg, c.fg, c.dim, c.line, backdrop, accent, raised));
  QPalette pal = frame()->palette();
  // The placeholder colour goes through the frame's palette, which the line edits inside the frame
  // inherit.
  pal.setColor(QPalette::PlaceholderText, QColor(c.ph));
  frame()->setPalette(pal);
}

void ScenePanel::setColors(const ThemeColors& colors) {
  // An unchanged theme does no work, not even restyling.
  if (colors == colors_) return;
  colors_ = colors;
  styleSelf();
  if (isVisible()) {
    // Episode rows and act rows get their font and colour when they are created, and the
    // skeleton's speaker names have the accent in their markup, so both must be rebuilt to follow
    // a new theme.
    refreshTable();  // episode and act lines take the theme's colours
    refreshDetail();
  }
}

void ScenePanel::setWriter(const exchange::ExportWriter& writer) { *writer_ = writer; }

QString ScenePanel::blockTextOf(const QString& chapterId) const {
  App& app = ctx_.session();
  const Chapter* c = app.findChapter(chapterId);
  // Empty when the chapter is not found; otherwise the cached block text for that chapter's id and
  // content.
  return c ? app.blockTexts().get(c->id, c->content) : QString();
}

void ScenePanel::open() {
  App& app = ctx_.session();
  // Opens only in the editor view; elsewhere the call does nothing.
  if (app.view() != App::View::Editor) return;
  // A big work's chapters arrive after its tree: the sheet reads them all.
  if (!app.wholeTextReady()) {
    // The sheet built below may lack chapters not yet loaded; this rebuilds once the whole text is
    // ready, if the panel is still shown by then.
    app.whenWholeText(this, [this] {
      if (isVisible()) rebuild();
    });
  }
  // Filters and selection are reset only when opening from hidden; calling open() on a shown panel
  // keeps them and only rebuilds.
  if (isHidden()) {
    selected_ = -1;
    // Setting the person back to "全部人物" must not redraw the table here, because rebuild() below
    // does it.
    filling_ = true;
    keyword_->clear();
    person_->setCurrentIndex(0);
    filling_ = false;
    form_->hide();
  }
  rebuild();
  placeFrame();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void ScenePanel::rebuild() {
  App& app = ctx_.session();
  workTitle_ = app.doc().title;
  // Keeps the selection on the same scene of the same chapter across a rebuild.
  QString keepChapter;
  int keepIndex = -1;
  // Scene orders can shift when scenes are added or removed, so the selection is remembered by
  // chapter and scene index within that chapter instead.
  if (selected_ >= 0 && selected_ < sheet_.scenes.size()) {
    keepChapter = sheet_.scenes[selected_].chapterId;
    keepIndex = sheet_.scenes[selected_].sceneIndex;
  }
  search::BlockTextCache& cache = app.blockTexts();
  // The cache is sized to the book's chapter count before buildSheet reads every chapter through
  // it.
  cache.fitBook(app.doc().chapterCount());
  sheet_ = scenes::buildSheet(app.doc(), [&cache](const Chapter& c) { return cache.get(c.id, c.content); });
  // If the remembered scene no longer exists, nothing is selected and refreshDetail() shows the
  // hint.
  selected_ = -1;
  for (const Scene& s : sheet_.scenes)
    if (s.chapterId == keepChapter && s.sceneIndex == keepIndex) selected_ = s.order;
  refreshHeader();
  refreshPeople();
  refreshTable();
  refreshDetail();
}

QString ScenePanel::summaryText() const { return summary_->text(); }

void ScenePanel::refreshHeader() {
  const scenes::Totals& t = sheet_.totals;
  // For example, 3 episodes, 40 scenes and 52000 characters read "3 集 · 40 场 · …字" with both
  // counts grouped by scenes::thousands().
  summary_->setText(QStringLiteral("%1 集 · %2 场 · %3 字 · 每场均 %4 字")
                        .arg(t.eps)
                        .arg(t.scenes)
                        .arg(scenes::thousands(t.words), scenes::thousands(t.wordsPerScene)));
}

void ScenePanel::refreshPeople() {
  // The choice is remembered by name, not by index, because the list's order and counts change
  // with the sheet.
  const QString chosen = person_->currentData().toString();
  filling_ = true;
  person_->clear();
  person_->addItem(QStringLiteral("全部人物"), QString());
  for (const scenes::CastStat& c : sheet_.cast)
    person_->addItem(QStringLiteral("%1（%2 场）").arg(c.name).arg(c.scenes), c.name);
  const int at = chosen.isEmpty() ? 0 : person_->findData(chosen);
  // A person who no longer appears, or an empty choice, falls back to index 0, "全部人物".
  person_->setCurrentIndex(at < 0 ? 0 : at);
  filling_ = false;
}

// Returns the orders of the scene rows in table order, skipping episode and act rows.
QList<int> ScenePanel::shownScenes() const {
  QList<int> out;
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = table_->topLevelItem(i);
    if (item->data(0, kKindRole).toInt() == SceneRow) out << item->data(0, kOrderRole).toInt();
  }
  return out;
}

// Measured against the frame, so the answer does not depend on the panel itself being shown.
QString ScenePanel::emptyText() const { return empty_->isVisibleTo(frame()) ? empty_->text() : QString(); }

void ScenePanel::refreshTable() {
  // filterScenes returns the orders of the matching scenes; the rows below follow that order.
  const QList<int> shown = scenes::filterScenes(sheet_, person_->currentData().toString(), keyword_->text());
  QList<QTreeWidgetItem*> items;
  items.reserve(shown.size() * 2);
  const QColor dim(colors_.dim);
  QFont bold = table_->font();
  bold.setBold(true);
  int lastEp = -1;
  QString lastAct;
  QTreeWidgetItem* current = nullptr;
  for (const int order : shown) {
    const Scene& s = sheet_.scenes[order];
    if (s.epNo != lastEp) {
      lastEp = s.epNo;
      // Episode numbers index sheet_.episodes from 1, so episode 1 is element 0.
      const Episode& ep = sheet_.episodes[s.epNo - 1];
      // An episode line is added whenever the episode differs from the previous shown scene's. For
      // shown orders 0 and 1 in episode 1 and order 2 in episode 2, the rows are: episode 1, 0, 1,
      // episode 2, 2.
      auto* line = new QTreeWidgetItem;
      line->setText(0, QStringLiteral("第 %1 集 %2　　%3 场 · %4 字")
                           .arg(ep.epNo)
                           .arg(ep.title)
                           .arg(ep.sceneCount)
                           .arg(scenes::thousands(ep.words)));
      line->setFont(0, bold);
      line->setData(0, kKindRole, EpisodeRow);
      // A click selects the episode's first scene that is shown.
      line->setData(0, kOrderRole, order);
      items << line;
    }
    // An act line appears when a scene's act is set and differs from the last scene's. lastAct is
    // not reset between episodes, so an episode that opens with the same act name as the previous
    // one ended with gets no act line.
    if (!s.act.isEmpty() && s.act != lastAct) {
      auto* act = new QTreeWidgetItem;
      act->setText(0, QStringLiteral("幕 · %1").arg(s.act));
      act->setForeground(0, dim);
      act->setData(0, kKindRole, ActRow);
      // Enabled but not selectable, so a click cannot make an act line the current item.
      act->setFlags(Qt::ItemIsEnabled);
      items << act;
    }
    // Updated even when the act is empty, so an act that resumes after a scene with no act gets
    // its line again.
    lastAct = s.act;
    auto* row = new QTreeWidgetItem;
    row->setText(0, QString::number(s.epNo));
    row->setText(1, QString::number(s.no));
    row->setText(2, s.place.isEmpty() ? QStringLiteral("(未写地点)") : s.place);
    if (s.place.isEmpty()) row->setForeground(2, dim);
    row->setText(3, sceneOrDash(s.time));
    row->setText(4, sceneOrDash(s.io));
    row->setText(5, sceneOrDash(s.cast.join(u'、')));
    row->setText(6, scenes::thousands(s.words));
    row->setTextAlignment(6, Qt::AlignRight | Qt::AlignVCenter);
    row->setToolTip(2, s.header.isEmpty() ? QStringLiteral("（这场没有 △ 场景头）") : s.header);
    row->setData(0, kKindRole, SceneRow);
    row->setData(0, kOrderRole, order);
    if (order == selected_) current = row;
    items << row;
  }
  // clear() deletes the old items, so any pointer to them from before this call is stale.
  table_->clear();
  table_->addTopLevelItems(items);
  // Spanning must be set after the items are in the tree, because it is applied through the item's
  // view and does nothing for an item that has none.
  for (QTreeWidgetItem* item : items)
    if (item->data(0, kKindRole).toInt() != SceneRow) item->setFirstColumnSpanned(true);
  if (current) table_->setCurrentItem(current);
  // An empty filter result hides nothing else: the table stays and the empty label appears under
  // it.
  empty_->setVisible(shown.isEmpty());
}

void ScenePanel::selectScene(int order) {
  if (order < 0 || order >= sheet_.scenes.size()) return;
  // Moving to another scene hides the form, so values filled in for one scene cannot be written
  // onto the next; selecting the same scene again leaves it open.
  if (order != selected_) form_->hide();
  selected_ = order;
  // A scene filtered out of the table has no row to highlight, but its detail is still shown.
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    if (item->data(0, kKindRole).toInt() == SceneRow && item->data(0, kOrderRole).toInt() == order) {
      table_->setCurrentItem(item);
      table_->scrollToItem(item);
      break;
    }
  }
  refreshDetail();
}

void ScenePanel::refreshDetail() {
  const bool any = selected_ >= 0 && selected_ < sheet_.scenes.size();
  hint_->setVisible(!any);
  detail_->setVisible(any);
  if (!any) {
    form_->hide();
    return;
  }
  const Scene& s = sheet_.scenes[selected_];
  detailHead_->setText(QStringLiteral("第 %1 集 · 第 %2 场").arg(s.epNo).arg(s.no));
  detailWords_->setText(QStringLiteral("%1 字").arg(scenes::thousands(s.words)));
  heading_->setText(s.header.isEmpty() ? QStringLiteral("（这场没有 △ 场景头）") : s.header);
  // Only a heading that exists can be rewritten in place.
  editButton_->setVisible(!s.header.isEmpty());
  const QList<scenes::SkeletonLine> lines =
      scenes::skeleton(QString(), scenes::sceneParagraphs(blockTextOf(s.chapterId), s.sceneIndex));
  QLayout* box = skeleton_->layout();
  // Removes the previous scene's lines and deletes their labels before adding new ones.
  while (QLayoutItem* item = box->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (lines.isEmpty()) {
    box->addWidget(sceneLabel(QStringLiteral("这一场还没有内容。"), skeleton_, "sceneDim"));
    return;
  }
  const QString accent =
      QColor(colors_.bg).lightness() > 128 ? QStringLiteral("#9a5b12") : QStringLiteral("#d8a25a");
  for (const scenes::SkeletonLine& l : lines) {
    QLabel* line = nullptr;
    if (l.kind == scenes::SkeletonLine::Speech) {
      line = new QLabel(skeleton_);
      line->setObjectName(QStringLiteral("sceneSpeech"));
      line->setTextFormat(Qt::RichText);  // built from escaped text only
      line->setText(QStringLiteral("<b style=\"color:%1\">%2</b>：%3")
                        .arg(accent, l.who.toHtmlEscaped(), l.text.toHtmlEscaped()));
    } else {
      line = sceneLabel(l.text, skeleton_, "sceneAction");
    }
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(line);
  }
}

QString ScenePanel::detailText() const {
  if (!detail_->isVisibleTo(frame())) return QString();
  QStringList out{detailHead_->text(), detailWords_->text(), heading_->text()};
  // Rich-text labels are turned into plain text through a QTextDocument; plain labels are taken as
  // they are.
  for (const QLabel* l : skeleton_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    QTextDocument doc;
    doc.setHtml(l->text());
    out << (l->textFormat() == Qt::RichText ? doc.toPlainText() : l->text());
  }
  return out.join(u'\n');
}

void ScenePanel::openForm() {
  if (selected_ < 0 || selected_ >= sheet_.scenes.size()) return;
  const Scene& s = sheet_.scenes[selected_];
  // Fills the form from the heading as parsed now, replacing anything typed earlier.
  const scenes::Heading h = scenes::parseHeading(s.header);
  place_->setText(h.place);
  time_->setText(h.time);
  // An inside/outside value not among the entries gives -1 from findData, clamped to 0, "不写".
  io_->setCurrentIndex(qMax(0, io_->findData(h.io)));
  cast_->setText(h.cast.join(u'、'));
  form_->show();
  // Called explicitly because setText() emits no change when the field already held the same text,
  // which would leave the preview stale.
  refreshPreview();
}

QString ScenePanel::formHeading() const {
  return scenes::rebuildHeading(place_->text(), time_->text(), io_->currentData().toString(), cast_->text());
}

void ScenePanel::refreshPreview() {
  preview_->setText(QStringLiteral("写回后这一集的场景头会变成：%1").arg(formHeading()));
}

void ScenePanel::writeBack() {
  if (selected_ < 0 || selected_ >= sheet_.scenes.size()) return;
  // A copy, because rebuild() below replaces sheet_.
  const Scene s = sheet_.scenes[selected_];
  App& app = ctx_.session();
  std::optional<QString> html;
  // The chapter's text is loaded first; replaceHeading gets the old heading too, and no result is
  // treated as the scene having gone.
  if (app.ensureChapterText(s.chapterId)) {
    if (const Chapter* c = app.findChapter(s.chapterId))
      html = scenes::replaceHeading(c->content, s.sceneIndex, s.header, formHeading());
  }
  if (!html) {
    // Nothing is written when the chapter or heading cannot be found; the form stays open.
    showMessage(scenes::kSceneGone, kSceneMessageMs);
    return;
  }
  form_->hide();
  // A failed rewrite shows the session's save status; the sheet is rebuilt in both cases, and the
  // selection follows the scene by chapter and scene index.
  if (!app.rewriteChapter(s.chapterId, *html)) showMessage(app.saveStatus(), kSceneMessageMs);
  rebuild();
}

QString ScenePanel::messageText() const {
  return message_->isVisibleTo(frame()) ? message_->text() : QString();
}

void ScenePanel::showMessage(const QString& text, int ms) {
  message_->setText(text);
  // Empty text hides the line.
  message_->setVisible(!text.isEmpty());
  // A new message cancels the pending clear of the old one, so it gets its own full time.
  if (messageClear_) ctx_.scheduler().cancel(messageClear_);
  // A time of 0 schedules no clear, so the message stays until the next one replaces it.
  messageClear_ = ms > 0 ? ctx_.scheduler().after(ms, this,
                                                  [this] {
                                                    messageClear_ = 0;
                                                    message_->hide();
                                                  })
                         : 0;
}

void ScenePanel::exportSheet(const QString& format) {
  // Shown with no timeout, so it stays until the result message below replaces it.
  showMessage(QStringLiteral("正在生成…"), 0);
  const auto r = scenes::exportSheet(workTitle_, sheet_, format, ctx_.clock().nowLocal(), *writer_);
  if (r.ok())
    showMessage(QStringLiteral("已导出：%1").arg(r.value()), kSceneMessageMs);
  else
    showMessage(
        r.error().isEmpty() ? QStringLiteral("导出失败") : QStringLiteral("导出失败：%1").arg(r.error()),
        kSceneMessageMs);
}

void ScenePanel::closePanel() {
  // closed is emitted only when the panel was actually shown, so closing twice emits it once.
  const bool was = isVisible();
  hide();
  if (was) Q_EMIT closed();
}

}  // namespace penvale
