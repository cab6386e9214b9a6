#include "host/logfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <memory>

#include "core/clock.h"
#include "host/places.h"

namespace penvale::host {

namespace {

// Cuts `bytes` to at most `max` bytes without splitting a UTF-8 sequence.
void cutUtf8(QByteArray& bytes, qsizetype max) {
  if (bytes.size() <= max) return;
  qsizetype n = max;
  while (n > 0 && (uchar(bytes[n]) & 0xC0) == 0x80) --n;
  bytes.truncate(n);
}

char levelLetter(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return 'D';
    case QtInfoMsg:
      return 'I';
    case QtWarningMsg:
      return 'W';
    case QtCriticalMsg:
      return 'C';
    case QtFatalMsg:
      return 'F';
  }
  return '?';
}

struct Sink {
  QMutex mutex;
  std::unique_ptr<RotatingLogFile> file;
  const Clock* clock = nullptr;
  std::atomic<QtMessageHandler> previous{nullptr};
  std::atomic<bool> installed{false};
};

// Never destroyed: Qt may still log while static objects are torn down.
Sink& sink() {
  static Sink* s = new Sink;
  return *s;
}

// A failing write must not log about itself.
thread_local bool tInHandler = false;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Sink& s = sink();
  if (!tInHandler) {
    tInHandler = true;
    {
      QMutexLocker lock(&s.mutex);
      if (s.file && s.clock) s.file->append(formatLogLine(s.clock->nowMs(), type, context.category, message));
    }
    tInHandler = false;
  }
  if (QtMessageHandler previous = s.previous.load()) previous(type, context, message);
}

}  // namespace

RotatingLogFile::RotatingLogFile(QString dir, qint64 maxBytes, int files)
    : dir_(std::move(dir)), maxBytes_(qMax<qint64>(maxBytes, 2)), files_(qMax(files, 1)) {}

QString RotatingLogFile::path(int index) const {
  QString name = kBaseName.toString();
  if (index > 0) name += u'.' + QString::number(index);
  return QDir(dir_).filePath(name + u".log");
}

bool RotatingLogFile::append(QByteArray line) {
  cutUtf8(line, qsizetype(maxBytes_ - 1));
  line.append('\n');
  if (!file_.isOpen()) {
    file_.setFileName(path());
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  }
  if (file_.size() > 0 && file_.size() + line.size() > maxBytes_ && !rotate()) return false;
  if (file_.write(line) != line.size()) return false;
  return file_.flush();
}

bool RotatingLogFile::rotate() {
  file_.close();
  QFile::remove(path(files_ - 1));
  for (int i = files_ - 2; i >= 0; --i) {
    if (QFile::exists(path(i))) QFile::rename(path(i), path(i + 1));
  }
  // A file that could not be moved (another program holds it) is started afresh, so the
  // bound holds even then.
  file_.setFileName(path());
  const auto mode = QFile::exists(path()) ? QIODevice::WriteOnly | QIODevice::Truncate
                                          : QIODevice::WriteOnly | QIODevice::Append;
  return file_.open(mode);
}

std::optional<QString> logDir(const Places& places) {
  const auto local = places.localDir();
  if (!local) return std::nullopt;
  return QDir(*local).filePath(QStringLiteral("logs"));
}

QByteArray formatLogLine(qint64 nowMs, QtMsgType type, const char* category, const QString& message) {
  QString text = message;
  // One message, one line: a later reader splits the file by lines.
  text.replace(u'\n', QStringLiteral("\\n"));
  QByteArray line =
      QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
  line += ' ';
  line += levelLetter(type);
  line += ' ';
  line += category ? category : "default";
  line += ": ";
  line += text.toUtf8();
  return line;
}

bool installLogFile(const Places& places, const Clock& clock) {
  const auto dir = logDir(places);
  if (!dir || !ensureDir(*dir)) return false;
  Sink& s = sink();
  {
    QMutexLocker lock(&s.mutex);
    s.file = std::make_unique<RotatingLogFile>(*dir);
    s.clock = &clock;
  }
  if (!s.installed.exchange(true)) {
    s.previous.store(qInstallMessageHandler(handleMessage));
    // Messages after the application object are gone go to the previous handler only.
    if (QCoreApplication::instance()) qAddPostRoutine(uninstallLogFile);
  }
  return true;
}

bool installLogFile(const Places& places) { return installLogFile(places, systemClock()); }

void uninstallLogFile() {
  Sink& s = sink();
  {
    QMutexLocker lock(&s.mutex);
    s.file.reset();
    s.clock = nullptr;
  }
  if (!s.installed.load()) return;
  const QtMessageHandler current = qInstallMessageHandler(s.previous.load());
  if (current == handleMessage) {
    s.installed.store(false);
    return;
  }
  // A handler installed after ours still calls ours: keep that chain, ours only forwards now.
  qInstallMessageHandler(current);
}

}  // namespace penvale::host
