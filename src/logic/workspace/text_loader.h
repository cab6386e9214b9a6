#pragma once
// Reads the chapter texts of one work on a worker thread, through a read-only connection of
// its own, and hands them to the UI thread in chunks. Opening a big work shows its tree and
// one chapter first; the rest of its text arrives through this.
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "store/workstore.h"

class QThread;

namespace penvale {

namespace sql {
class Connection;
}

inline constexpr int kTextChunkRows = 200;

/// Every live chapter text of `workId` on `db`, `chunkRows` rows per call of `onChunk`. Stops
/// early, returning true, once `cancelled` is set; false with `error` when the read fails.
bool readChapterTexts(sql::Connection& db, const QString& workId, int chunkRows,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(QList<ChapterText>&& chunk)>& onChunk, QString* error);

class TextLoader : public QObject {
 public:
  struct Callbacks {
    /// On the UI thread, once per chunk, in the order read.
    std::function<void(QList<ChapterText>& chunk)> chunk;
    /// On the UI thread after the last chunk; `error` is one line when the read failed.
    std::function<void(bool ok, const QString& error)> done;
  };

  explicit TextLoader(QObject* parent = nullptr);
  /// Cancels and waits for every worker it started.
  ~TextLoader() override;

  /// Reads the texts of `workId` from the database file `dbPath`; a load still running is
  /// cancelled first. Nothing of a cancelled load is delivered after `cancel` returns.
  void start(const QString& dbPath, const QString& workId, Callbacks callbacks,
             int chunkRows = kTextChunkRows);
  void cancel();
  bool running() const { return job_ != nullptr; }

 private:
  struct Job;
  std::shared_ptr<Job> job_;
  QList<QThread*> threads_;
};

}  // namespace penvale
