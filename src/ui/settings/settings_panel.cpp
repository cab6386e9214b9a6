/*
 * Builds the modal settings dialog: a fixed-width side column of checkable tab buttons made from
 * kTabs, and a stacked area holding one page per tab, both kept in maps under the same keys. The
 * typography and local pages are wrapped in scrolling pages with a heading, while the
 * model-profiles dialog is embedded as a plain widget, recoloured from its original sheet whenever
 * the appearance changes. showTab() checks the button, switches the page and, for the local tab,
 * reloads its data; openOn() refreshes the typography page before showing the dialog.
 */
#include "ui/settings/settings_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "logic/workspace/app_context.h"
#include "logic/workspace/prompter.h"
#include "logic/workspace/settings.h"
#include "ui/ai/model_profiles_panel.h"
#include "ui/settings/local_panel.h"
#include "ui/settings/theme_style.h"
#include "ui/settings/type_panel.h"

namespace penvale {

namespace {

// key is the string used in tabs_, pages_ and showTab(); label and hint are the two lines of the
// tab button.
struct TabRow {
  const char* key;
  const char16_t* label;
  const char16_t* hint;
};

// This order sets both the side column's order and, through tabKeys(), the stack's order.
constexpr TabRow kTabs[] = {
    {"type", u"排版外观", u"字体 · 行宽 · 界面字号 · 背景"},
    {"ai", u"AI 模型", u"接口 · Key · 温度"},
    {"local", u"本机与隐私", u"便携模式 · 数据目录 · 退出清理"},
};

QLabel* panelText(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// A page with its heading, scrolled when taller than the dialog.
QWidget* page(const QString& title, QWidget* content, QWidget* parent) {
  // widgetResizable lets the inner body follow the dialog's width, so only height makes the page
  // scroll.
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("settingsPage"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll);
  inner->setObjectName(QStringLiteral("settingsPageBody"));
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(28, 22, 28, 22);
  col->setSpacing(16);
  col->addWidget(panelText(title, "pageTitle", inner));
  col->addWidget(content);
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace

// Built from kTabs each call, so it always matches the buttons and pages.
QStringList SettingsPanel::tabKeys() {
  QStringList out;
  for (const TabRow& t : kTabs) out << QLatin1String(t.key);
  return out;
}

SettingsPanel::SettingsPanel(AppContext& context, QWidget* parent) : QDialog(parent), ctx_(context) {
  setObjectName(QStringLiteral("settingsPanel"));
  setWindowTitle(QStringLiteral("设置"));
  setWindowModality(Qt::ApplicationModal);
  resize(980, 700);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* side = new QWidget(this);
  side->setObjectName(QStringLiteral("settingsSide"));
  side->setAttribute(Qt::WA_StyledBackground);
  // The fixed width keeps the side column steady while pages of different widths switch in.
  side->setFixedWidth(230);
  auto* sideCol = new QVBoxLayout(side);
  sideCol->setContentsMargins(14, 20, 14, 16);
  sideCol->setSpacing(6);
  sideCol->addWidget(panelText(QStringLiteral("设置"), "sideTitle", side));
  sideCol->addSpacing(8);
  for (const TabRow& t : kTabs) {
    const QString key = QLatin1String(t.key);
    auto* b = new QPushButton(side);
    b->setObjectName(QStringLiteral("settingsTab"));
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    auto* lay = new QVBoxLayout(b);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(2);
    auto* label = panelText(QString::fromUtf16(t.label), "tabLabel", b);
    auto* hint = panelText(QString::fromUtf16(t.hint), "tabHint", b);
    for (QLabel* l : {label, hint}) {
      // The labels let mouse events through, so a click anywhere on the tab reaches the button
      // beneath.
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      lay->addWidget(l);
    }
    b->setMinimumHeight(58);
    // key is captured by value, because t and the loop's key go out of scope after the loop.
    connect(b, &QPushButton::clicked, this, [this, key] { showTab(key); });
    tabs_.insert(key, b);
    sideCol->addWidget(b);
  }
  sideCol->addStretch(1);
  sideCol->addWidget(panelText(QStringLiteral("所有设置只存这台电脑，不进云端。"), "sideFoot", side));
  row->addWidget(side);

  auto* main = new QWidget(this);
  auto* mainCol = new QVBoxLayout(main);
  mainCol->setContentsMargins(0, 0, 0, 0);
  mainCol->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 6, 8, 0);
  bar->addStretch(1);
  close_ = new QPushButton(QStringLiteral("×"), main);
  close_->setObjectName(QStringLiteral("closeButton"));
  close_->setToolTip(QStringLiteral("关闭（Esc）"));
  close_->setAutoDefault(false);
  close_->setCursor(Qt::PointingHandCursor);
  // Closing goes through reject(), the same path Escape takes in a QDialog.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  bar->addWidget(close_);
  mainCol->addLayout(bar);
  stack_ = new QStackedWidget(main);
  mainCol->addWidget(stack_, 1);
  row->addWidget(main, 1);

  type_ = new TypePanel(ctx_.preferences(), this);
  pages_.insert(QStringLiteral("type"), page(QStringLiteral("排版外观"), type_, stack_));
  // The model panel brings its own heading and BYOK line; inside the settings it is a page.
  models_ = new ai::ModelProfilesPanel(ctx_.profiles(), ctx_.modelClient(), ctx_.kv(), ctx_.clock(), stack_);
  // Turning the dialog's window flags into Qt::Widget makes it sit inside the stack as a child
  // rather than open as its own window.
  models_->setWindowFlags(Qt::Widget);
  models_->setConfirm([this](const QString& question) { return ctx_.prompter().confirm(question); });
  connect(models_, &ai::ModelProfilesPanel::saved, this, &SettingsPanel::llmSaved);
  // The model panel was drawn for the dark program; in a light theme its colours follow.
  const QString modelsSheet = models_->styleSheet();
  auto recolor = [this, modelsSheet] {
    models_->setStyleSheet(recolorDarkSheet(modelsSheet, ctx_.preferences().settings().bg));
  };
  recolor();
  connect(&ctx_.preferences(), &Preferences::appearanceChanged, this, recolor);
  pages_.insert(QStringLiteral("ai"), models_);
  // Escape inside the embedded panel would hide only that page: it closes the settings.
  connect(models_, &QDialog::rejected, this, [this] {
    // Escape's reject() hid the embedded panel; it is shown again so the page is not blank when
    // the dialog reopens.
    models_->setVisible(true);
    reject();
  });
  local_ = new LocalPanel(ctx_, this);
  pages_.insert(QStringLiteral("local"), page(QStringLiteral("本机与隐私"), local_, stack_));
  // Pages are added in tab order, so the stack index matches the side column.
  for (const QString& key : tabKeys()) stack_->addWidget(pages_.value(key));
  showTab(QStringLiteral("type"));
}

void SettingsPanel::setKind(const QString& kind) { type_->setKind(kind); }

void SettingsPanel::showTab(const QString& tab) {
  // An unknown key falls back to "type" for the buttons, current_ and the page alike.
  const QString key = tabs_.contains(tab) ? tab : QStringLiteral("type");
  current_ = key;
  for (auto it = tabs_.begin(); it != tabs_.end(); ++it) it.value()->setChecked(it.key() == key);
  stack_->setCurrentWidget(pages_.value(key));
  // The local page rereads paths and size every time it is shown, not only once.
  if (key == u"local") local_->load();
}

void SettingsPanel::openOn(const QString& tab) {
  // The typography page is refreshed before showing so it reflects preferences changed elsewhere.
  type_->refresh();
  showTab(tab);
  show();
  raise();
  activateWindow();
}

}  // namespace penvale
