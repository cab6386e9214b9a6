/*
 * ImportParser keeps at most one job per path in jobs_: a background task plus a timeout from the
 * scheduler. Whichever ends first removes the entry: the task's result, the timeout or an explicit
 * stop. It also cancels the timeout or discards the task, so each started parse reports at most
 * once. ImportWriter writes confirmed items one at a time through the work store, either as new
 * works or appended to an existing work. It stops at the first failure and records in doneItems
 * which items were already written.
 */
#include "logic/exchange/import_jobs.h"

#include <QFileInfo>

#include "logic/exchange/import_file.h"

namespace penvale::exchange {

ImportParser::ImportParser(Scheduler& scheduler, QObject* parent, tasks::BackgroundTasks* tasks)
    : QObject(parent), scheduler_(scheduler), tasks_(tasks ? *tasks : tasks::BackgroundTasks::shared()) {}

ImportParser::~ImportParser() { stopAll(); }

void ImportParser::parse(const QString& path, const QString& kind) {
  // A second parse of the same path replaces the first: the earlier job is discarded, its timeout
  // cancelled and its entry removed before the new one is inserted.
  stop(path);
  Job job;
  // path, kind and the limits are captured by value, so the worker lambda holds its own copies and
  // never reads this object's members.
  const DocxLimits limits = limits_;
  job.task = tasks_.run(
      {QStringLiteral("读取 ") + QFileInfo(path).fileName(), {}},
      [path, kind, limits](tasks::CancelToken& stop, tasks::Progress& progress) {
        ParseControl control{[&progress](int p) { progress.set(p); }, stop.flag()};
        return parseManuscriptFile(path, kind, control, limits);
      },
      this,
      [this, path](const FileParse& result) {
        // finish runs before the signal: a slot that calls parse again for the same path inserts a
        // new entry that a later finish would otherwise erase.
        finish(path);
        if (result.ok)
          Q_EMIT parsed(path, result.file);
        else
          Q_EMIT failed(path, result.error);
      },
      [this, path](int percent) { Q_EMIT progress(path, percent); });
  // On timeout the task is discarded and failed carries the timeout text; if the entry is already
  // gone (result arrived or stopped), the callback does nothing.
  job.timeout = scheduler_.after(timeoutMs_, this, [this, path] {
    const auto it = jobs_.find(path);
    if (it == jobs_.end()) return;
    it->task.discard();
    jobs_.erase(it);
    Q_EMIT failed(path, kParseTimeoutText);
  });
  jobs_.insert(path, job);
}

void ImportParser::stop(const QString& path) {
  const auto it = jobs_.find(path);
  if (it == jobs_.end()) return;
  it->task.discard();
  scheduler_.cancel(it->timeout);
  jobs_.erase(it);
}

void ImportParser::stopAll() {
  // The keys are copied first because stop erases from jobs_ during the loop.
  const QStringList paths = jobs_.keys();
  for (const QString& p : paths) stop(p);
}

// Unlike stop, finish leaves the task alone: it has already delivered its result; only the timeout
// and the entry are dropped.
void ImportParser::finish(const QString& path) {
  const auto it = jobs_.find(path);
  if (it == jobs_.end()) return;
  scheduler_.cancel(it->timeout);
  jobs_.erase(it);
}

ImportOutcome ImportWriter::importNew(const QList<ImportItem>& items, const QString& kind) {
  ImportOutcome out;
  const int n = int(items.size());
  for (int i = 0; i < n; ++i) {
    const ImportItem& item = items.at(i);
    // A blank card title falls back to the file name.
    const QString title = item.title.trimmed().isEmpty() ? item.file.fileName : item.title.trimmed();
    if (status)
      status(QStringLiteral("正在写入 %1/%2：《%3》 · %4 字…")
                 .arg(i + 1)
                 .arg(n)
                 .arg(title)
                 .arg(item.file.chars));
    QString error;
    const QString id =
        store_.importParsedWork(title, workKindFrom(kind), toStoreVolumes(item.file.volumes), &error);
    // An empty id means the store failed; works imported earlier stay written, and doneItems lists
    // them.
    if (id.isEmpty()) {
      out.message = QStringLiteral("导入失败：%1").arg(error);
      return out;
    }
    out.doneItems << i;
    // Only the first new work's id and title are kept, for the caller to open.
    if (out.workId.isEmpty()) {
      out.workId = id;
      out.title = title;
    }
    if (afterImport) afterImport(id);
  }
  out.ok = true;
  out.count = n;
  out.message = QStringLiteral("已导入 %1 部作品").arg(n);
  return out;
}

ImportOutcome ImportWriter::appendTo(const QString& workId, const QString& workTitle,
                                     const QList<ImportItem>& items) {
  ImportOutcome out;
  out.workId = workId;
  out.title = workTitle;
  out.appended = true;
  // A false beforeAppend ends the append before any item is written.
  if (beforeAppend && !beforeAppend()) {
    out.message = QStringLiteral("导入失败：%1").arg(QStringLiteral("当前章节没能保存，先处理好保存再追加"));
    return out;
  }
  int volumes = 0, chapters = 0, merged = 0;
  const int n = int(items.size());
  for (int i = 0; i < n; ++i) {
    const ImportItem& item = items.at(i);
    const QString title = item.title.trimmed().isEmpty() ? item.file.fileName : item.title.trimmed();
    if (status)
      status(QStringLiteral("正在追加 %1/%2：《%3》 · %4 字…")
                 .arg(i + 1)
                 .arg(n)
                 .arg(title)
                 .arg(item.file.chars));
    AppendOutcome r = store_.appendParsedVolumes(workId, toStoreVolumes(item.file.volumes));
    if (!r.ok) {
      out.message = QStringLiteral("导入失败：%1").arg(r.error);
      return out;
    }
    out.doneItems << i;
    // Each append returns the whole work as written; only the last one is kept.
    out.doc = std::move(r.doc);
    volumes += r.addedVolumes;
    chapters += r.addedChapters;
    merged += r.mergedVolumes;
  }
  // Reached only when every item succeeded, since a failure returns above; afterImport then runs
  // once for the work, not per item.
  if (afterImport && !out.doneItems.isEmpty()) afterImport(workId);
  out.ok = true;
  out.count = chapters;
  // Merged volumes count among the volumes: 2 added and 1 merged reads "已追加 3 卷", followed by the
  // note about the 1 merged.
  out.message = QStringLiteral("已追加 %1 卷 %2 章").arg(volumes + merged).arg(chapters);
  if (merged > 0) out.message += QStringLiteral("，其中 %1 卷并进同名卷").arg(merged);
  return out;
}

}  // namespace penvale::exchange
