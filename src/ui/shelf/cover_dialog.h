#pragma once
// "换封面": the eight swatches, an uploaded picture stored in the work as a JPEG data URL,
// and the way back to the default cover.
#include <QDialog>

#include "store/workstore.h"

class QLabel;
class QPushButton;

namespace penvale {
class KvStore;
}

namespace penvale {

class CoverDialog : public QDialog {
  Q_OBJECT
 public:
  CoverDialog(WorkStore& works, KvStore& kv, const WorkInfo& work, QWidget* parent = nullptr);

  /// A swatch click: stored in the cover choice, the work's picture cleared.
  void chooseSwatch(int index);
  /// Reads a picture file into the work's cover; false when it could not be used.
  bool useImageFile(const QString& path);
  /// "恢复默认": no swatch choice, no picture.
  void resetCover();
  QPushButton* swatchButton(int index) const { return swatches_.value(index); }
  QString cover() const { return work_.cover; }

 private:
  void updatePreview();
  WorkStore& works_;
  KvStore& kv_;
  WorkInfo work_;
  QLabel* preview_ = nullptr;
  QLabel* note_ = nullptr;  // the hint line, which also tells of a cover that was not stored
  QList<QPushButton*> swatches_;
};

}  // namespace penvale
