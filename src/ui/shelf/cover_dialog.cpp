#include "ui/shelf/cover_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/shelf/cover_image.h"
#include "logic/shelf/shelf_rules.h"
#include "ui/shelf/cover_art.h"

namespace penvale {

namespace {
const QString kCoverNotStored = QStringLiteral("封面没能保存，请稍后再试。");
}  // namespace

CoverDialog::CoverDialog(WorkStore& works, KvStore& kv, const WorkInfo& work, QWidget* parent)
    : QDialog(parent), works_(works), kv_(kv), work_(work) {
  setWindowTitle(QStringLiteral("换封面 · %1").arg(work.title));
  setStyleSheet(QStringLiteral(
      "QDialog { background: #1f1e1b; } QLabel { color: #d9d3c5; font-size: 12px; }"
      "QPushButton { color: #d9d3c5; background: transparent; border: 1px solid #3a3832; border-radius: 5px;"
      " padding: 5px 12px; } QPushButton:checked { border: 2px solid #8fc1a6; }"));
  auto* lay = new QHBoxLayout(this);
  preview_ = new QLabel(this);
  preview_->setFixedSize(150, 200);
  lay->addWidget(preview_, 0, Qt::AlignTop);
  auto* side = new QVBoxLayout;
  auto* grid = new QGridLayout;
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
  updatePreview();
}

void CoverDialog::chooseSwatch(int index) {
  shelf::storeSwatch(kv_, work_.id, index);
  if (works_.updateWorkMeta(work_.id, std::nullopt, QString()))
    work_.cover.clear();
  else
    note_->setText(kCoverNotStored);
  updatePreview();
}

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

void CoverDialog::resetCover() {
  shelf::storeSwatch(kv_, work_.id, std::nullopt);
  if (works_.updateWorkMeta(work_.id, std::nullopt, QString()))
    work_.cover.clear();
  else
    note_->setText(kCoverNotStored);
  updatePreview();
}

void CoverDialog::updatePreview() {
  const auto chosen = shelf::storedSwatch(kv_, work_.id);
  const QImage image = shelf::imageFromDataUrl(work_.cover);
  for (int i = 0; i < swatches_.size(); ++i)
    swatches_[i]->setChecked(image.isNull() && chosen && *chosen == i);
  preview_->setPixmap(
      QPixmap::fromImage(renderCover(CoverSpec{work_.title, chosen, image}, preview_->size())));
}

}  // namespace penvale
