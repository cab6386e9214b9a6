#pragma once
// One extraction run over a list of chapters: strictly one chapter at a time, each model call
// awaited before the next, a stop flag read before each chapter. Storage is reached through
// ExtractionBackend so the run can be tested with a fake one and the stores stay elsewhere.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/bible.h"
#include "host/result.h"
#include "logic/bible/extraction.h"

namespace penvale {
class Clock;
}

namespace penvale::bible {

/// What the run needs from the stores; every call is synchronous (the UI thread's connection).
class ExtractionBackend {
 public:
  virtual ~ExtractionBackend() = default;
  /// All live assets of the work, every status, in list order; none when the read failed.
  virtual std::optional<QList<Asset>> listAssets(const QString& workId) = 0;
  /// False when the write did not reach the database.
  virtual bool saveAsset(const Asset& asset) = 0;
  /// True when a row was added (false for a duplicate or a failure).
  virtual bool addRelation(const Relation& relation) = 0;
  /// Replaces the chapter's mentions as a whole.
  virtual void recordMentions(const QString& workId, const QString& chapterId,
                              const QList<Mention>& mentions) = 0;
  /// True when the chapter has no extraction state or another fingerprint (and on a read error).
  virtual bool needsExtraction(const QString& workId, const QString& chapterId,
                               const QString& fingerprint) = 0;
  virtual void markExtracted(const QString& workId, const QString& chapterId, const QString& fingerprint) = 0;
  /// The most recent rejected names, newest first.
  virtual QStringList listNegatives(const QString& workId, int limit) = 0;
  virtual void dropDanglingRelations(const QString& workId) = 0;
};

/// The model: system and user message in, the answer text (or one line of error) out through
/// `done`, normally later from the event loop (ModelClient::callModel fits).
using ExtractionDone = std::function<void(const host::Result<QString>& answer)>;
using ExtractionModelCall =
    std::function<void(const QString& system, const QString& user, ExtractionDone done)>;

struct ExtractChapter {
  QString id;
  QString title;
  QString content;  // the stored chapter content, markup included
};

struct ExtractProgress {
  int index = 0;  // 1-based
  int total = 0;
  QString title;
  int added = 0;
  int merged = 0;
  int relations = 0;
  bool skipped = false;
};

struct ExtractRunResult {
  int done = 0;
  int failed = 0;
  int skipped = 0;
  int added = 0;
  int merged = 0;
  int relations = 0;
  bool operator==(const ExtractRunResult&) const = default;
};

// A QObject only so that an answer arriving after the run is gone is dropped (no signals).
class ExtractionRun : public QObject {
 public:
  ExtractionRun(ExtractionBackend& backend, ExtractionModelCall model, const Clock& clock,
                QObject* parent = nullptr);
  ~ExtractionRun() override;

  /// After each chapter, skipped or not.
  std::function<void(const ExtractProgress&)> onProgress;
  /// Once at the end (after a stop too), after dangling relations were dropped.
  std::function<void(const ExtractRunResult&)> onFinished;
  /// The usage event "extract_run": value = chapters done, meta {added, merged, skipped, failed, relations}.
  std::function<void(const QString& event, double value, const QJsonObject& meta)> onUsage;
  /// Ids of new assets; "a" + time in base 36 + 4 random base-36 characters unless replaced.
  std::function<QString(qint64 nowMs)> makeId;

  /// False (and nothing happens) while a run is going on.
  bool start(const QString& workId, const QList<ExtractChapter>& chapters);
  /// The chapter in flight finishes and is merged; no further chapter starts.
  void stop();
  bool running() const { return running_; }
  bool stopping() const { return stop_; }

 private:
  void step();
  void answered(const host::Result<QString>& answer);
  void chapterFailed(const QString& why);
  void finish();

  ExtractionBackend& backend_;
  ExtractionModelCall model_;
  const Clock& clock_;
  QString workId_;
  QList<ExtractChapter> chapters_;
  ExtractionContext context_;
  ExtractRunResult result_;
  int index_ = 0;
  QString inFlightPrint_;
  bool running_ = false;
  bool stop_ = false;
};

// --- texts of the controls in the asset panel

/// "按章抽人物 / 地点 / 势力 / 物品 / 功法 / 事件，抽出来的先进待审 · 共 {n} 章".
QString extractIdleText(int chapters);
inline constexpr QStringView kExtractNoChapters = u"这本书还没有正文章";
inline constexpr QStringView kExtractNothingToRun = u"这本书没有可抽取的章节";
inline constexpr QStringView kExtractNoModel =
    u"还没配大模型：在「设置 → 大模型」填一个 API Key，回来点「抽取整本」就能自动建库";
inline constexpr QStringView kExtractStopping = u"正在停下…当前这一章抽完就不再往下";
/// Books with more chapters than this are not run whole without the author's choice.
inline constexpr int kExtractOfferAbove = 30;
inline constexpr int kExtractFirstPart = 20;
/// "这本书 {n} 章，整本抽取会调用模型 {n} 次".
QString extractOfferText(int chapters);
/// "准备抽取 {n} 章…".
QString extractPreparingText(int chapters);
/// "第 i/n 章「title」内容没变，跳过" or "第 i/n 章「title」＋{added} 条 · 关系 {relations}".
QString extractProgressText(const ExtractProgress& p);
/// "抽完：成功 {done} 章[，失败 …][，跳过 … 章（内容没变或太短）]；新增 {added} 条待审、关系 {relations} 条".
QString runSummaryText(const ExtractRunResult& r);
/// "抽取中断：{message}" ("未知错误" without one).
QString extractInterruptedText(const QString& message);

}  // namespace penvale::bible
