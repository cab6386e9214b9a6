#pragma once
// The dimmed full-size overlay the tool panels open over the editor: a centred frame holds the
// panel, Esc and a press on the margin outside the frame close it.
#include <QString>
#include <QWidget>

class QFrame;

namespace penvale {

struct ThemeColors;

/// Where the frame sits. Without a maximum height the frame fills the height below the top
/// margin; with one it is centred vertically.
struct OverlayFrameSize {
  int maxWidth = 1280;
  int margin = 24;
  int minWidth = 200;
  int minHeight = 200;
  int maxHeight = 0;
};

class OverlayPanel : public QWidget {
  Q_OBJECT
 public:
  OverlayPanel(const OverlayFrameSize& size, QWidget* parent);

  QFrame* frame() const { return frame_; }
  /// Hides the panel; a panel may refuse or wind its work down first.
  virtual void closePanel() = 0;

  /// The backdrop's colour over the given theme, for the panel's style sheet.
  static QString backdropColor(const ThemeColors& colors);

 protected:
  void placeFrame();
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  OverlayFrameSize size_;
  QFrame* frame_ = nullptr;
};

}  // namespace penvale
