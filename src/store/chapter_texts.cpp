/*
 * Loads the HTML, length and update time of every live chapter of one work into a hash keyed by
 * chapter id. It can run directly on a given connection, or as a background task that opens its
 * own read-only connection. The task wraps the direct reader and hands the result to done.
 */
#include "store/chapter_texts.h"

#include <memory>

#include "store/libdb.h"
#include "store/sqlite.h"

namespace penvale {

ChapterTexts readChapterTexts(sql::Connection& reader, const QString& workId,
                              const tasks::CancelToken& cancel, tasks::Progress& progress) {
  ChapterTexts out;
  // Every failure returns out with the fixed prefix in front of the error and ok still false.
  const auto fail = [&out](const QString& e) {
    out.error = kReadChaptersFailed + e;
    return out;
  };
  // The count comes from the work index without touching the texts.
  const sql::QueryResult count = reader.select(
      QStringLiteral("SELECT COUNT(*) FROM chapters WHERE work_id = $1 AND deleted_at = 0"), {workId});
  if (!count.ok) return fail(count.error);
  // The count sizes the hash up front and gives progress its total.
  const qint64 total = count.scalar().toLongLong();
  out.byId.reserve(qsizetype(total));
  progress.set(0);

  sql::Statement st = reader.prepare(QStringLiteral(
      "SELECT id, content, chars, updated_at FROM chapters WHERE work_id = $1 AND deleted_at = 0"));
  if (!st.valid()) return fail(reader.lastError());
  if (!st.bind({workId})) return fail(st.error());
  qint64 done = 0;
  sql::Statement::Step s;
  while ((s = st.step()) == sql::Statement::Step::Row) {
    out.byId.insert(st.text(0), ChapterText{st.text(1), st.int64(2), st.int64(3)});
    progress.step(++done, total);
    // Cancellation is checked after each row is stored, so a stop keeps everything read so far
    // while ok stays false.
    if (cancel.cancelled()) {
      out.stopped = true;
      return out;
    }
  }
  if (s == sql::Statement::Step::Error) return fail(st.error());
  progress.set(100);
  out.ok = true;
  return out;
}

tasks::TaskHandle loadChapterTexts(LibraryDb& db, tasks::BackgroundTasks& tasks, const QString& workId,
                                   QObject* context, std::function<void(const ChapterTexts&)> done,
                                   std::function<void(int)> onProgress) {
  QString error;
  // The connection is opened on the calling thread. The task holds a shared copy, and the text of
  // a failed open is captured so the worker can report it.
  std::shared_ptr<sql::Connection> reader = db.openReadOnly(&error);
  return tasks.run(
      {QStringLiteral("读取章节正文"), {}},
      [reader, workId, error](tasks::CancelToken& cancel, tasks::Progress& progress) {
        if (!reader) {
          ChapterTexts failed;
          failed.error = kReadChaptersFailed + error;
          return failed;
        }
        return readChapterTexts(*reader, workId, cancel, progress);
      },
      context,
      [done = std::move(done)](const ChapterTexts& texts) {
        if (done) done(texts);
      },
      std::move(onProgress));
}

}  // namespace penvale
