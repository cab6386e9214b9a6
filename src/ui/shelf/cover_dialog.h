#pragma once
// "换封面": the eight swatches, an uploaded picture stored in the work as a JPEG data URL,
// the way back to the default cover, and a cover painted by the author's image model, stored
// only when the author takes it.
#include <QDialog>
#include <memory>

#include "store/workstore.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace penvale {
class KvStore;
namespace ai {
class CapabilityRunner;
class ProfileStore;
class StopHandle;
}  // namespace ai
}  // namespace penvale

namespace penvale {

/// What the AI section needs; without both it is left out.
struct CoverAiDeps {
  ai::ProfileStore* profiles = nullptr;
  ai::CapabilityRunner* runner = nullptr;
};

class CoverDialog : public QDialog {
  Q_OBJECT
 public:
  CoverDialog(WorkStore& works, KvStore& kv, const WorkInfo& work, QWidget* parent = nullptr,
              CoverAiDeps ai = {});
  ~CoverDialog() override;

  /// A swatch click: stored in the cover choice, the work's picture cleared.
  void chooseSwatch(int index);
  /// Reads a picture file into the work's cover; false when it could not be used.
  bool useImageFile(const QString& path);
  /// "恢复默认": no swatch choice, no picture.
  void resetCover();
  QPushButton* swatchButton(int index) const { return swatches_.value(index); }
  QString cover() const { return work_.cover; }

  // --- the AI section (the buttons call the same)
  void chooseStyle(int index);
  /// "生成封面" / "换一张": one cover job in the chosen style with a random variant.
  void generate();
  /// "用这张": the picture becomes the work's cover; false when it could not be stored.
  bool useGenerated();
  bool generating() const { return stop_ != nullptr; }
  /// The picture shown for taking (a JPEG data URL); empty when there is none.
  QString generated() const { return generated_; }
  QString aiMessage() const;
  QLabel* aiNote() const { return aiNote_; }
  QLineEdit* gistField() const { return gist_; }
  QPushButton* styleButton(int index) const;
  QPushButton* generateButton() const { return generate_; }
  QPushButton* acceptButton() const { return accept_; }
  QLabel* generatedPreview() const { return aiPreview_; }

 Q_SIGNALS:
  /// The work's cover was stored: the shelf draws it again.
  void coverChanged();

 private:
  QWidget* buildAiSection();
  void refreshAi();
  void updatePreview();
  WorkStore& works_;
  KvStore& kv_;
  WorkInfo work_;
  QLabel* preview_ = nullptr;
  QLabel* note_ = nullptr;  // the hint line, which also tells of a cover that was not stored
  QList<QPushButton*> swatches_;

  CoverAiDeps ai_;
  int style_ = 0;
  QString generated_;
  std::shared_ptr<ai::StopHandle> stop_;
  QButtonGroup* styles_ = nullptr;
  QLabel* aiNote_ = nullptr;
  QLineEdit* gist_ = nullptr;
  QPushButton* generate_ = nullptr;
  QPushButton* accept_ = nullptr;
  QLabel* aiMessage_ = nullptr;
  QLabel* aiPreview_ = nullptr;
};

}  // namespace penvale
