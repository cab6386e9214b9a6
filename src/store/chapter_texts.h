#pragma once
// Reading the text of every chapter of a work on a worker, through a read-only connection of
// its own: the building block for opening a long book without holding up the window (the
// tree and the current chapter first, the rest of the text from here).
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "core/tasks.h"

namespace penvale {

class LibraryDb;
namespace sql {
class Connection;
}

struct ChapterText {
  QString content;  // chapter HTML
  qint64 chars = 0;
  qint64 updatedAt = 0;
};

struct ChapterTexts {
  bool ok = false;
  bool stopped = false;  // cancelled: `byId` holds what was read before the stop
  QString error;
  QHash<QString, ChapterText> byId;  // chapters of the work that are not deleted
};

inline const QString kReadChaptersFailed = QStringLiteral("读取章节正文失败：");

/// Reads every live chapter of the work. Polls `cancel` between rows; progress by row.
ChapterTexts readChapterTexts(sql::Connection& reader, const QString& workId,
                              const tasks::CancelToken& cancel, tasks::Progress& progress);

/// The same on a worker of `tasks`: the read-only connection is opened here, used and closed
/// there; `done` runs on the thread of `context` while it lives.
tasks::TaskHandle loadChapterTexts(LibraryDb& db, tasks::BackgroundTasks& tasks, const QString& workId,
                                   QObject* context, std::function<void(const ChapterTexts&)> done,
                                   std::function<void(int percent)> onProgress = {});

}  // namespace penvale
