#pragma once
// Running an import: parsing files on worker threads (progress, stop, time limit) and
// writing the confirmed result through the work store.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "core/clock.h"
#include "core/tasks.h"
#include "logic/exchange/docx_reader.h"
#include "logic/exchange/import_split.h"
#include "store/workstore.h"

namespace penvale::exchange {

inline constexpr int kParseTimeoutMs = 60000;
inline const QString kParseTimeoutText = QStringLiteral("读取超时（文件可能太大，或不是纯文本 / 正经 docx）");

/// Parses files on background workers. Results arrive on the owner's thread; a parse that was
/// stopped, timed out or started again never reports its late result.
class ImportParser : public QObject {
  Q_OBJECT
 public:
  /// `tasks` null → the program's shared workers.
  explicit ImportParser(Scheduler& scheduler, QObject* parent = nullptr,
                        tasks::BackgroundTasks* tasks = nullptr);
  /// Stops every running parse; the workers hold copies only, so nothing waits.
  ~ImportParser() override;

  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  void setDocxLimits(const DocxLimits& limits) { limits_ = limits; }

  /// Parses `path` for a work of `kind`; a running parse of the same path is stopped.
  void parse(const QString& path, const QString& kind);
  /// Stops a parse without reporting it.
  void stop(const QString& path);
  void stopAll();
  bool running(const QString& path) const { return jobs_.contains(path); }

 Q_SIGNALS:
  void progress(const QString& path, int percent);
  void parsed(const QString& path, const penvale::exchange::ParsedFile& file);
  void failed(const QString& path, const QString& error);

 private:
  struct Job {
    tasks::TaskHandle task;
    Scheduler::TaskId timeout = 0;
  };
  void finish(const QString& path);

  Scheduler& scheduler_;
  tasks::BackgroundTasks& tasks_;
  int timeoutMs_ = kParseTimeoutMs;
  DocxLimits limits_;
  QHash<QString, Job> jobs_;
};

/// One file the author confirmed: the title on its card and what was parsed.
struct ImportItem {
  QString title;
  ParsedFile file;
};

struct ImportOutcome {
  bool ok = false;
  QString message;  // the panel's closing line, or "导入失败：{text}"
  QString workId;   // the first new work, or the work appended to
  bool appended = false;
  QString title;
  int count = 0;         // works made, or chapters appended
  QList<int> doneItems;  // items written before a failure stopped the rest
  WorkDoc doc;           // after an append: the work as written, for the caller to reload
};

/// Writes confirmed imports. Each file is one transaction: a work appears whole or not at all.
class ImportWriter {
 public:
  explicit ImportWriter(WorkStore& store) : store_(store) {}

  /// Called before an append so that a pending save of the open work reaches the database
  /// first (the append reads the work from there); false stops the append.
  std::function<bool()> beforeAppend;
  /// Called with each work that received text. Setting extraction will start from here;
  /// until it exists nothing is connected and nothing happens.
  std::function<void(const QString& workId)> afterImport;
  /// Status lines while writing ("正在写入 1/3：《…》 · 1200 字…").
  std::function<void(const QString& message)> status;

  ImportOutcome importNew(const QList<ImportItem>& items, const QString& kind);
  ImportOutcome appendTo(const QString& workId, const QString& workTitle, const QList<ImportItem>& items);

 private:
  WorkStore& store_;
};

}  // namespace penvale::exchange
