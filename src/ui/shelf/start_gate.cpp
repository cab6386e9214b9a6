/*
 * Builds the first-run gate that asks how the app will be used: a login card and a local-only card
 * side by side, with header lines above and a footer below. Most of its texts are filled in by
 * setAccountAvailable, which the constructor calls once with true. Calling it with false hides the
 * login card and rewrites every line for use without an account. The two card buttons are
 * connected to login and local, and a link in the footer emits settingsRequested with the link's
 * target as the settings tab.
 */
#include "ui/shelf/start_gate.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace penvale {

namespace {

// Plain text, so strings are never read as markup; each label carries its own style sheet.
QLabel* text(const QString& t, const QString& css, QWidget* parent) {
  auto* l = new QLabel(t, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setStyleSheet(css);
  return l;
}

QWidget* card(const QString& title, const QString& tag, const QStringList& lines, QPushButton* button,
              QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("gateCard"));
  w->setAttribute(Qt::WA_StyledBackground);
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(20, 18, 20, 18);
  auto* head = new QHBoxLayout;
  head->addWidget(text(title, QStringLiteral("font-size: 18px; font-weight: 600; color: #e8e2d4;"), w));
  if (!tag.isEmpty())
    head->addWidget(text(tag,
                         QStringLiteral("color: #8fc1a6; border: 1px solid #8fc1a6; border-radius: 4px;"
                                        " padding: 1px 6px; font-size: 11px;"),
                         w));
  head->addStretch(1);
  lay->addLayout(head);
  // Always creates at least two line labels, even for an empty list, so the local card has slots
  // that setAccountAvailable fills later. lines.value(i) gives an empty string past the end of the
  // list.
  for (int i = 0; i < std::max<qsizetype>(lines.size(), 2); ++i) {
    auto* line = text(lines.value(i), QStringLiteral("color: #a29c8f; font-size: 13px;"), w);
    line->setObjectName(QStringLiteral("cardLine"));
    lay->addWidget(line);
  }
  lay->addStretch(1);
  // The card takes the button as a child; the button was created without a parent.
  button->setParent(w);
  lay->addWidget(button, 0, Qt::AlignRight);
  return w;
}

}  // namespace

StartGate::StartGate(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setObjectName(QStringLiteral("startGate"));
  setStyleSheet(QStringLiteral(
      "QWidget#startGate { background: #1b1a17; }"
      "QWidget#gateCard { background: #24231f; border: 1px solid #3a3832; border-radius: 10px; }"
      "QPushButton { color: #eef5ef; background: #2f5244; border: 1px solid #4f7d69; border-radius: 6px;"
      " padding: 6px 16px; font-size: 13px; }"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(80, 60, 80, 40);
  lay->addStretch(1);
  lay->addWidget(text(QStringLiteral("笺"), QStringLiteral("color: #8fc1a6; font-size: 48px;"), this));
  lay->addWidget(text(QStringLiteral("笺舟"),
                      QStringLiteral("color: #e8e2d4; font-size: 22px; font-weight: 600;"), this));
  tagline_ = text({}, QStringLiteral("color: #938d80;"), this);
  lay->addWidget(tagline_);
  lay->addSpacing(24);
  heading_ = text({}, QStringLiteral("color: #e8e2d4; font-size: 16px;"), this);
  lay->addWidget(heading_);
  lead_ = text({}, QStringLiteral("color: #938d80;"), this);
  lay->addWidget(lead_);
  lay->addSpacing(16);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(18);
  login_ = new QPushButton(QStringLiteral("登录 / 去注册 →"));
  local_ = new QPushButton(QStringLiteral("就这样写 →"));
  loginCard_ =
      card(QStringLiteral("登录账户"), QStringLiteral("推荐"),
           {QStringLiteral("登录一次就一直保持登录。"), QStringLiteral("云端备份，换新电脑也能恢复稿子。")},
           login_, this);
  localCard_ = card(QStringLiteral("单机模式"), {}, {}, local_, this);
  // Picks up the line labels that card() created for the empty local list, by their object name,
  // so their text can be set per mode.
  localLines_ = localCard_->findChildren<QLabel*>(QStringLiteral("cardLine"));
  // Cards keep a card's width, side by side in the middle, however wide the window is.
  for (QWidget* c : {loginCard_, localCard_}) {
    c->setFixedWidth(360);
    c->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
  }
  cards->addStretch(1);
  cards->addWidget(loginCard_);
  cards->addWidget(localCard_);
  cards->addStretch(1);
  lay->addLayout(cards);
  lay->addSpacing(20);
  foot_ = text({}, QStringLiteral("color: #7d786d; font-size: 12px;"), this);
  foot_->setObjectName(QStringLiteral("gateFoot"));
  // Rich text only for the footer, because the account-free text carries a link. linkActivated
  // passes its href, here "local".
  foot_->setTextFormat(Qt::RichText);
  connect(foot_, &QLabel::linkActivated, this, [this](const QString& tab) { Q_EMIT settingsRequested(tab); });
  lay->addWidget(foot_);
  lay->addStretch(1);
  // The lines take the full width and centre their text: a wrapped label centred by the layout
  // would be squeezed to its first line's width and clipped.
  for (int i = 0; i < lay->count(); ++i) {
    if (auto* l = qobject_cast<QLabel*>(lay->itemAt(i)->widget())) l->setAlignment(Qt::AlignHCenter);
  }
  connect(login_, &QPushButton::clicked, this, &StartGate::login);
  connect(local_, &QPushButton::clicked, this, &StartGate::local);
  // Fills every text for the default mode; without this call the header, the footer and the local
  // card's lines would stay blank.
  setAccountAvailable(true);
}

void StartGate::setAccountAvailable(bool available) {
  loginCard_->setVisible(available);
  const QStringList local =
      available ? QStringList{QStringLiteral("不联网、不登录，也就没有云端备份。"),
                              QStringLiteral("数据要自己手动拷贝；以后想登录，点左侧栏的「登录」就行。")}
                : QStringList{QStringLiteral("不联网、不需要账号，稿子只存在这台电脑上。"),
                              QStringLiteral("整书备份点左侧栏的「备份」；要换电脑，拷走数据目录就行。")};
  // Sets only as many lines as card() created; with its two slots, both texts land.
  for (int i = 0; i < localLines_.size(); ++i) localLines_[i]->setText(local.value(i));
  if (available) {
    tagline_->setText(QStringLiteral("本地写作，账号只在你要的地方用"));
    heading_->setText(QStringLiteral("先选一种用法"));
    lead_->setText(QStringLiteral(
        "登录是为了换一台电脑也能把稿子找回来；不登录也能把整本书写完，稿子只留在这台电脑上。"));
    foot_->setText(
        QStringLiteral("选过的模式会记住。以后想切换，进「设置 → 账号」再选一次就行，"
                       "稿子一个字节都不会因为切换而丢。"));
  } else {
    tagline_->setText(QStringLiteral("本地写作，稿子只存这台电脑"));
    heading_->setText(QStringLiteral("开始写之前"));
    lead_->setText(QStringLiteral("不需要账号，也能把整本书写完。数据目录、退出时清理，都在设置里。"));
    // The href value is the settings tab name that is emitted through settingsRequested.
    foot_->setText(
        QStringLiteral("数据放在哪、库文件多大、退出时要不要清痕迹，进"
                       "<a href=\"local\" style=\"color: #8fc1a6;\">「设置 → 本机与隐私」</a>看。"));
  }
}

}  // namespace penvale
