/*
 * Dialog for changing one work's cover: a grid of colour swatches, an upload button, a reset
 * button and, when both AI dependencies are given, a section that generates a picture. Each choice
 * writes the image through `works_.updateWorkMeta`, and the swatch through `shelf::storeSwatch` in
 * `kv_`. It then mirrors the result into the local `work_` copy and calls `updatePreview`, which
 * redraws from the stored swatch and `work_.cover`. `generate` starts `cover::generateCover` with
 * a fresh stop token. The callback drops results for a closed dialog or a run that is no longer
 * current. `generated_` holds the new picture until `useGenerated` stores it and emits
 * `coverChanged`.
 */
#include "ui/shelf/cover_dialog.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "logic/ai/profile_store.h"
#include "logic/cover/cover_job.h"
#include "logic/shelf/cover_image.h"
#include "logic/shelf/shelf_rules.h"
#include "ui/shelf/cover_art.h"

namespace penvale {

namespace {
// Shown in `note_` or `aiMessage_` whenever `updateWorkMeta` reports failure.
const QString kCoverNotStored = QStringLiteral("封面没能保存，请稍后再试。");
// Shown under the AI title from the start when no image profile is set up.
const QString kNoImageNote = QStringLiteral(
    "还没配出图接入：设置 → AI 模型 → 出图（封面）。用自己的 key 不花钱；没有也能上传自己的图。");
// Shown as the AI message when generation is asked for without an image profile.
const QString kNoImageSay = QStringLiteral(
    "还没有出图的接入：设置 → AI 模型 → 出图（封面）里配一条，用自己的 key 不花钱；不想配就上传自己的图。");
// The generated picture is shown at 2:3 like the cover it will be.
constexpr QSize kGeneratedPreview(160, 240);
}  // namespace

CoverDialog::CoverDialog(WorkStore& works, KvStore& kv, const WorkInfo& work, QWidget* parent, CoverAiDeps ai)
    : QDialog(parent), works_(works), kv_(kv), work_(work), ai_(ai) {
  setWindowTitle(QStringLiteral("换封面 · %1").arg(work.title));
  setStyleSheet(QStringLiteral(
      "QDialog { background: #1f1e1b; } QLabel { color: #d9d3c5; font-size: 12px; }"
      "QPushButton { color: #d9d3c5; background: transparent; border: 1px solid #3a3832; border-radius: 5px;"
      " padding: 5px 12px; } QPushButton:checked { border: 2px solid #8fc1a6; }"
      "QPushButton:disabled { color: #7d786c; }"
      "QLineEdit { color: #d9d3c5; background: transparent; border: 1px solid #3a3832; border-radius: 5px;"
      " padding: 4px 8px; } QLabel#coverAiTitle { font-size: 13px; font-weight: bold; }"
      "QPushButton#coverStyle { padding: 5px 2px; } QLabel#coverAiDim { color: #938d80; } "
      "QLabel#coverAiMessage { color: #d8a25a; }"
      "QLabel#coverAiPreview { border: 1px dashed #3a3832; color: #7d786c; }"));
  auto* lay = new QHBoxLayout(this);
  preview_ = new QLabel(this);
  preview_->setFixedSize(150, 200);
  lay->addWidget(preview_, 0, Qt::AlignTop);
  auto* side = new QVBoxLayout;
  auto* grid = new QGridLayout;
  // Four swatches per row; each button's icon is this work's cover drawn with that swatch at
  // 36×50.
  for (int i = 0; i < shelf::kSwatchCount; ++i) {
    auto* b = new QPushButton(this);
    b->setCheckable(true);
    b->setFixedSize(44, 58);
    b->setIconSize(QSize(36, 50));
    b->setIcon(QPixmap::fromImage(renderCover(CoverSpec{work.title, i, {}}, QSize(36, 50))));
    b->setToolTip(QStringLiteral("色块 %1").arg(i + 1));
    connect(b, &QPushButton::clicked, this, [this, i] { chooseSwatch(i); });
    grid->addWidget(b, i / 4, i % 4);
    swatches_ << b;
  }
  side->addLayout(grid);
  auto* upload = new QPushButton(QStringLiteral("上传封面图"), this);
  connect(upload, &QPushButton::clicked, this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("上传封面图"), {},
                                     QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    if (!path.isEmpty()) useImageFile(path);
  });
  side->addWidget(upload);
  note_ = new QLabel(QStringLiteral("不传图就用玉青色块 + 标题首字，不影响正文与导出。"), this);
  note_->setWordWrap(true);
  side->addWidget(note_);
  side->addStretch(1);
  auto* buttons = new QHBoxLayout;
  auto* reset = new QPushButton(QStringLiteral("恢复默认"), this);
  connect(reset, &QPushButton::clicked, this, &CoverDialog::resetCover);
  auto* done = new QPushButton(QStringLiteral("完成"), this);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(reset);
  buttons->addStretch(1);
  buttons->addWidget(done);
  side->addLayout(buttons);
  lay->addLayout(side);
  // The AI section is only built when both the profiles and the runner are present.
  if (ai_.profiles && ai_.runner) {
    lay->addSpacing(12);
    lay->addWidget(buildAiSection());
  }
  updatePreview();
}

CoverDialog::~CoverDialog() {
  // A picture that arrives after the dialog closed is dropped, and the queue moves on.
  if (auto s = std::move(stop_)) s->stop();
}

QWidget* CoverDialog::buildAiSection() {
  auto* box = new QWidget(this);
  box->setFixedWidth(320);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("或者让 AI 出一张"), box);
  title->setObjectName(QStringLiteral("coverAiTitle"));
  auto* dim = new QLabel(QStringLiteral("只出画面，标题笺舟排"), box);
  dim->setObjectName(QStringLiteral("coverAiDim"));
  auto* head = new QHBoxLayout;
  head->addWidget(title);
  head->addWidget(dim, 1);
  col->addLayout(head);
  aiNote_ = new QLabel(kNoImageNote, box);
  aiNote_->setObjectName(QStringLiteral("coverAiDim"));
  aiNote_->setWordWrap(true);
  // Checked once, when the section is built; adding a profile later does not hide the note.
  aiNote_->setVisible(!ai_.profiles->firstImageProfile());
  col->addWidget(aiNote_);

  auto* grid = new QGridLayout;
  grid->setSpacing(6);
  styles_ = new QButtonGroup(this);
  styles_->setExclusive(true);
  const QList<cover::CoverStyle>& styles = cover::coverStyles();
  for (int i = 0; i < styles.size(); ++i) {
    auto* b = new QPushButton(styles.at(i).label, box);
    b->setObjectName(QStringLiteral("coverStyle"));
    b->setCheckable(true);
    b->setChecked(i == style_);
    b->setFocusPolicy(Qt::NoFocus);
    styles_->addButton(b, i);
    grid->addWidget(b, i / 4, i % 4);
  }
  connect(styles_, &QButtonGroup::idClicked, this, &CoverDialog::chooseStyle);
  col->addLayout(grid);

  gist_ = new QLineEdit(box);
  // The gist is passed into the request as typed, up to 60 characters.
  gist_->setMaxLength(60);
  gist_->setPlaceholderText(QStringLiteral("一句话说清这本书：谁、被什么逼上路（可空）"));
  col->addWidget(gist_);

  auto* buttons = new QHBoxLayout;
  generate_ = new QPushButton(QStringLiteral("生成封面"), box);
  connect(generate_, &QPushButton::clicked, this, &CoverDialog::generate);
  accept_ = new QPushButton(QStringLiteral("用这张"), box);
  connect(accept_, &QPushButton::clicked, this, &CoverDialog::useGenerated);
  buttons->addWidget(generate_);
  buttons->addWidget(accept_);
  buttons->addStretch(1);
  col->addLayout(buttons);
  aiMessage_ = new QLabel(box);
  aiMessage_->setObjectName(QStringLiteral("coverAiMessage"));
  aiMessage_->setTextFormat(Qt::PlainText);
  aiMessage_->setWordWrap(true);
  col->addWidget(aiMessage_);
  aiPreview_ = new QLabel(box);
  aiPreview_->setObjectName(QStringLiteral("coverAiPreview"));
  aiPreview_->setFixedSize(kGeneratedPreview);
  aiPreview_->setAlignment(Qt::AlignCenter);
  col->addWidget(aiPreview_, 0, Qt::AlignHCenter);
  col->addStretch(1);
  refreshAi();
  return box;
}

// Returns at once when the AI section was never built. The main button reads "正在出图…" while a run
// is pending, "生成封面" before any picture, and "换一张" once one is waiting. The preview shows the
// waiting picture, or its placeholder text during a run, and is hidden otherwise.
void CoverDialog::refreshAi() {
  if (!generate_) return;
  generate_->setText(generating()           ? QStringLiteral("正在出图…")
                     : generated_.isEmpty() ? QStringLiteral("生成封面")
                                            : QStringLiteral("换一张"));
  generate_->setEnabled(!generating());
  accept_->setVisible(!generated_.isEmpty());
  aiMessage_->setVisible(!aiMessage_->text().isEmpty());
  const QImage image = shelf::imageFromDataUrl(generated_);
  aiPreview_->setVisible(!image.isNull() || generating());
  if (image.isNull())
    aiPreview_->setText(QStringLiteral("正在出图…"));
  else
    aiPreview_->setPixmap(
        QPixmap::fromImage(image.scaled(kGeneratedPreview, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  // A wrapped message or the preview appearing needs room the open dialog does not have yet.
  if (isVisible()) adjustSize();
}

// Empty when the AI section was not built.
QString CoverDialog::aiMessage() const { return aiMessage_ ? aiMessage_->text() : QString(); }

QPushButton* CoverDialog::styleButton(int index) const {
  return styles_ ? qobject_cast<QPushButton*>(styles_->button(index)) : nullptr;
}

// The chosen style is read by the next `generate`. Checking the button keeps the exclusive group
// in line when this is called directly.
void CoverDialog::chooseStyle(int index) {
  style_ = index;
  if (QPushButton* b = styleButton(index)) b->setChecked(true);
}

void CoverDialog::generate() {
  // Does nothing without both dependencies or while a run is pending.
  if (!ai_.profiles || !ai_.runner || generating()) return;
  if (!ai_.profiles->firstImageProfile()) {
    aiMessage_->setText(kNoImageSay);
    refreshAi();
    return;
  }
  cover::CoverRequest request;
  request.workId = work_.id;
  request.title = work_.title;
  request.kind = work_.kind;
  request.gist = gist_->text();
  request.style = style_;
  // A random variant in [0, kCoverVariants), so pressing "换一张" with the same style and gist can
  // give a different picture.
  request.variant = int(QRandomGenerator::global()->bounded(cover::kCoverVariants));
  // Each run gets its own stop token; `runStop` remembers which token belongs to this run.
  stop_ = std::make_shared<cover::CoverStop>();
  aiMessage_->clear();
  refreshAi();
  const cover::CoverStop* runStop = stop_.get();
  cover::generateCover(*ai_.runner, request, stop_,
                       [this, guard = QPointer<CoverDialog>(this), runStop](const cover::CoverOutcome& o) {
                         // `guard` is null once the dialog is destroyed, and a mismatched `stop_`
                         // means this run is no longer current; either way the result is dropped.
                         // Resetting `stop_` ends the run. A stopped run shows no message, a
                         // failure shows its text, and a success makes the picture pending.
                         if (!guard || stop_.get() != runStop) return;
                         stop_.reset();
                         if (o.ok())
                           generated_ = o.dataUrl;
                         else if (!o.stopped)
                           aiMessage_->setText(cover::coverFailureText(o));
                         refreshAi();
                       });
}

// On a storage failure the picture stays pending, so "用这张" can be pressed again.
bool CoverDialog::useGenerated() {
  if (generated_.isEmpty()) return false;
  if (!works_.updateWorkMeta(work_.id, std::nullopt, generated_)) {
    aiMessage_->setText(kCoverNotStored);
    refreshAi();
    return false;
  }
  work_.cover = generated_;
  generated_.clear();
  aiMessage_->clear();
  refreshAi();
  updatePreview();
  Q_EMIT coverChanged();
  return true;
}

// The swatch is stored even when clearing the picture fails. In that case `work_.cover` keeps the
// old image, and the preview goes on showing it.
void CoverDialog::chooseSwatch(int index) {
  shelf::storeSwatch(kv_, work_.id, index);
  if (works_.updateWorkMeta(work_.id, std::nullopt, QString()))
    work_.cover.clear();
  else
    note_->setText(kCoverNotStored);
  updatePreview();
}

// An unreadable file gives an empty URL and returns false without a message.
bool CoverDialog::useImageFile(const QString& path) {
  const QString url = shelf::coverDataUrlFromFile(path);
  if (url.isEmpty()) return false;
  if (!works_.updateWorkMeta(work_.id, std::nullopt, url)) {
    note_->setText(kCoverNotStored);
    return false;
  }
  work_.cover = url;
  updatePreview();
  return true;
}

// Forgets the swatch and clears the picture, so the cover falls back to the colours derived from
// the title.
void CoverDialog::resetCover() {
  shelf::storeSwatch(kv_, work_.id, std::nullopt);
  if (works_.updateWorkMeta(work_.id, std::nullopt, QString()))
    work_.cover.clear();
  else
    note_->setText(kCoverNotStored);
  updatePreview();
}

// A swatch shows as checked only when no picture covers it, because the picture takes precedence
// in `renderCover`.
void CoverDialog::updatePreview() {
  const auto chosen = shelf::storedSwatch(kv_, work_.id);
  const QImage image = shelf::imageFromDataUrl(work_.cover);
  for (int i = 0; i < swatches_.size(); ++i)
    swatches_[i]->setChecked(image.isNull() && chosen && *chosen == i);
  preview_->setPixmap(
      QPixmap::fromImage(renderCover(CoverSpec{work_.title, chosen, image}, preview_->size())));
}

}  // namespace penvale
