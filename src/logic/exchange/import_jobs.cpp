#include "logic/exchange/import_jobs.h"

#include "logic/exchange/import_file.h"

namespace penvale::exchange {

ImportParser::ImportParser(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

ImportParser::~ImportParser() {
  stopAll();
  for (const Worker& w : workers_) {
    if (w.stop) w.stop->store(true);
  }
  for (const Worker& w : workers_) {
    if (w.thread) w.thread->wait();
  }
}

void ImportParser::parse(const QString& path, const QString& kind) {
  stop(path);
  workers_.removeIf([](const Worker& w) { return w.thread.isNull(); });
  Job job;
  job.serial = nextSerial_++;
  job.stop = std::make_shared<std::atomic_bool>(false);
  const quint64 serial = job.serial;
  auto stopFlag = job.stop;
  const DocxLimits limits = limits_;
  QThread* thread = QThread::create([this, path, kind, serial, stopFlag, limits] {
    int last = -1;
    ParseControl control{[&](int p) {
                           if (p == last) return;
                           last = p;
                           QMetaObject::invokeMethod(
                               this,
                               [this, path, serial, p] {
                                 if (jobs_.value(path).serial == serial) Q_EMIT progress(path, p);
                               },
                               Qt::QueuedConnection);
                         },
                         stopFlag.get()};
    FileParse result = parseManuscriptFile(path, kind, control, limits);
    // The parser waits for this thread in its destructor, so `this` outlives the post;
    // a posted call to a deleted object is dropped by Qt.
    QMetaObject::invokeMethod(
        this,
        [this, path, serial, result = std::move(result)] {
          deliver(path, serial, result.ok, result.file, result.error);
        },
        Qt::QueuedConnection);
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  job.timeout = scheduler_.after(timeoutMs_, this, [this, path, serial] {
    if (jobs_.value(path).serial != serial) return;
    jobs_.value(path).stop->store(true);
    jobs_.remove(path);
    Q_EMIT failed(path, kParseTimeoutText);
  });
  jobs_.insert(path, job);
  workers_.append(Worker{thread, stopFlag});
  thread->start();
}

void ImportParser::stop(const QString& path) {
  const auto it = jobs_.find(path);
  if (it == jobs_.end()) return;
  it->stop->store(true);
  scheduler_.cancel(it->timeout);
  jobs_.erase(it);
}

void ImportParser::stopAll() {
  const QStringList paths = jobs_.keys();
  for (const QString& p : paths) stop(p);
}

void ImportParser::finish(const QString& path, quint64 serial) {
  const auto it = jobs_.find(path);
  if (it == jobs_.end() || it->serial != serial) return;
  scheduler_.cancel(it->timeout);
  jobs_.erase(it);
}

void ImportParser::deliver(const QString& path, quint64 serial, bool ok, const ParsedFile& file,
                           const QString& error) {
  if (jobs_.value(path).serial != serial) return;
  finish(path, serial);
  if (ok)
    Q_EMIT parsed(path, file);
  else
    Q_EMIT failed(path, error);
}

ImportOutcome ImportWriter::importNew(const QList<ImportItem>& items, const QString& kind) {
  ImportOutcome out;
  const int n = int(items.size());
  for (int i = 0; i < n; ++i) {
    const ImportItem& item = items.at(i);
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
    if (id.isEmpty()) {
      out.message = QStringLiteral("导入失败：%1").arg(error);
      return out;
    }
    out.doneItems << i;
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
    out.doc = std::move(r.doc);
    volumes += r.addedVolumes;
    chapters += r.addedChapters;
    merged += r.mergedVolumes;
  }
  if (afterImport && !out.doneItems.isEmpty()) afterImport(workId);
  out.ok = true;
  out.count = chapters;
  out.message = QStringLiteral("已追加 %1 卷 %2 章").arg(volumes + merged).arg(chapters);
  if (merged > 0) out.message += QStringLiteral("，其中 %1 卷并进同名卷").arg(merged);
  return out;
}

}  // namespace penvale::exchange
