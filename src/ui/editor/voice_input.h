#pragma once
// Speech recognition behind an interface. The editor shows its voice button only when a
// recogniser is given; the program has none yet, so the button stays out of the toolbar.
#include <QObject>
#include <QString>

namespace penvale {

class VoiceInput : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  /// Starts continuous recognition in `language` ("zh-CN"); false when it could not start.
  virtual bool start(const QString& language) = 0;
  /// Ends recognition; `ended` follows.
  virtual void stop() = 0;

 Q_SIGNALS:
  /// A final result; the editor collects them until recognition ends.
  void finalText(const QString& text);
  /// Recognition failed; `code` may be empty when the recogniser gives none.
  void failed(const QString& code);
  void ended();
};

}  // namespace penvale
