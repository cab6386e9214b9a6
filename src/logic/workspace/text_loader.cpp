/*
 * Streams a work's live chapter texts in fixed-size chunks from a worker thread to the thread that
 * owns the loader. `start` creates a shared Job holding the cancel flag and the callbacks, starts
 * a thread that opens a read-only connection of its own and runs `readChapterTexts`, and queues
 * each chunk and the final result back to this object. `cancel` sets the flag and forgets the job,
 * and every queued delivery checks that flag first. A finished thread is removed from the list and
 * deleted later; the destructor waits for those still listed.
 */
#include "logic/workspace/text_loader.h"

#include <QThread>

#include "store/sqlite.h"

namespace penvale {

bool readChapterTexts(sql::Connection& db, const QString& workId, int chunkRows,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(QList<ChapterText>&& chunk)>& onChunk, QString* error) {
  QString err;
  sql::Statement st = db.prepare(
      QStringLiteral("SELECT id, content, updated_at FROM chapters WHERE work_id = $1 AND deleted_at = 0"),
      &err);
  if (!st.valid() || !st.bind({workId})) {
    if (error) *error = st.valid() ? st.error() : err;
    return false;
  }
  // A chunk size of 0 or below is read as 1, so each row becomes its own chunk.
  const int rows = qMax(1, chunkRows);
  QList<ChapterText> chunk;
  chunk.reserve(rows);
  sql::Statement::Step s = sql::Statement::Step::Done;
  while (!cancelled.load(std::memory_order_relaxed) && (s = st.step()) == sql::Statement::Step::Row) {
    chunk.append(ChapterText{st.text(0), st.text(1), st.int64(2)});
    if (chunk.size() >= rows) {
      onChunk(std::move(chunk));
      chunk = {};
      chunk.reserve(rows);
    }
  }
  // A cancelled read returns true without delivering the rows still held in `chunk`.
  if (cancelled.load()) return true;
  if (s == sql::Statement::Step::Error) {
    if (error) *error = st.error();
    return false;
  }
  if (!chunk.isEmpty()) onChunk(std::move(chunk));
  return true;
}

struct TextLoader::Job {
  std::atomic<bool> cancelled{false};
  Callbacks callbacks;
};

TextLoader::TextLoader(QObject* parent) : QObject(parent) {}

// Cancelling first makes each worker stop at its next row, and the wait lets the threads be
// deleted once they are no longer running.
TextLoader::~TextLoader() {
  cancel();
  for (QThread* t : std::as_const(threads_)) {
    t->wait();
    delete t;
  }
}

void TextLoader::cancel() {
  if (!job_) return;
  job_->cancelled = true;
  job_.reset();
}

void TextLoader::start(const QString& dbPath, const QString& workId, Callbacks callbacks, int chunkRows) {
  cancel();
  auto job = std::make_shared<Job>();
  job->callbacks = std::move(callbacks);
  job_ = job;
  // Deliveries run on this object's thread; one that finds its job cancelled is dropped there,
  // so nothing of an old work reaches the session after `cancel`.
  auto deliver = [this, job](std::function<void()> f) {
    QMetaObject::invokeMethod(
        this,
        [job, f = std::move(f)] {
          if (!job->cancelled) f();
        },
        Qt::QueuedConnection);
  };
  QThread* thread = QThread::create([this, job, deliver, dbPath, workId, chunkRows] {
    QString error;
    // Never the UI thread's connection: a connection of its own, which WAL lets read beside it.
    auto db = sql::Connection::open(dbPath, &error, sql::Connection::Mode::ReadOnly);
    bool ok = db != nullptr;
    if (ok)
      ok = readChapterTexts(
          *db, workId, chunkRows, job->cancelled,
          [&](QList<ChapterText>&& chunk) {
            deliver([job, c = std::move(chunk)]() mutable { job->callbacks.chunk(c); });
          },
          &error);
    db.reset();
    if (job->cancelled) return;
    deliver([this, job, ok, error] {
      // `job_` is cleared only if no newer load has replaced it, so `running` stays true for the
      // newer one.
      if (job_ == job) job_.reset();
      if (job->callbacks.done) job->callbacks.done(ok, error);
    });
  });
  threads_.append(thread);
  connect(thread, &QThread::finished, this, [this, thread] {
    threads_.removeOne(thread);
    thread->deleteLater();
  });
  thread->start();
}

}  // namespace penvale
