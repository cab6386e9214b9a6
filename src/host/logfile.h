#pragma once
// The program's log file: every message also goes to "logs/penvale.log" in the local folder,
// because on Windows a GUI program's messages otherwise reach no one. The file is bounded:
// when the next line would take it past its size it becomes "penvale.1.log" (the older ones
// move up, the oldest is dropped).
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace penvale {
class Clock;
}

namespace penvale::host {

class Places;

class RotatingLogFile {
 public:
  static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
  static constexpr int kDefaultFiles = 3;
  static constexpr QStringView kBaseName = u"penvale";

  /// `files` counts the current file and the rotated ones; no file grows past `maxBytes`.
  explicit RotatingLogFile(QString dir, qint64 maxBytes = kDefaultMaxBytes, int files = kDefaultFiles);

  /// Appends `line` and a newline, rotating first when they would not fit. A line longer than
  /// the bound is cut at a character boundary. False when the file cannot be written.
  bool append(QByteArray line);

  /// "penvale.log" for 0, "penvale.{n}.log" for the rotated ones.
  QString path(int index = 0) const;

 private:
  bool rotate();

  QString dir_;
  qint64 maxBytes_;
  int files_;
  QFile file_;
};

/// "logs" in the local folder; none when the local folder is unknown.
std::optional<QString> logDir(const Places& places);

/// One log line: local time, level, category and the message, without a newline.
QByteArray formatLogLine(qint64 nowMs, QtMsgType type, const char* category, const QString& message);

/// Installs a message handler that writes every message to the log file in `logDir(places)`
/// and then hands it to the handler installed before. Times come from `clock`, which must
/// outlive the handler. False (and nothing installed) when the folder cannot be made.
bool installLogFile(const Places& places, const Clock& clock);
bool installLogFile(const Places& places);
/// Restores the handler that was installed before; the log file is closed.
void uninstallLogFile();

}  // namespace penvale::host
