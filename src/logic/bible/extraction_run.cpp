/*
 * Drives extraction one chapter at a time: start() gathers known and rejected names once, then
 * step() walks the chapter list, passing over short or unchanged chapters in a loop and, at the
 * first chapter that needs work, issuing one model call and returning. The callback resumes in
 * answered(), which merges and stores the result, or in chapterFailed(); both advance index_ and
 * call step() again. The loop ends when the list runs out or stop_ is seen, and finish() then
 * reports usage, drops dangling relations and hands the totals to onFinished.
 */
#include "logic/bible/extraction_run.h"

#include <QLoggingCategory>
#include <QPointer>

#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"

namespace penvale::bible {

namespace {
Q_LOGGING_CATEGORY(lcExtract, "penvale.bible.extract")
}  // namespace

ExtractionRun::ExtractionRun(ExtractionBackend& backend, ExtractionModelCall model, const Clock& clock,
                             QObject* parent)
    : QObject(parent), backend_(backend), model_(std::move(model)), clock_(clock) {
  // Default id maker; answered() calls it with the one clock reading taken for that chapter, and a
  // caller may replace it before start().
  makeId = [](qint64 nowMs) { return ids::storeId(QStringLiteral("a"), nowMs); };
}

ExtractionRun::~ExtractionRun() = default;

bool ExtractionRun::start(const QString& workId, const QList<ExtractChapter>& chapters) {
  if (running_) return false;
  running_ = true;
  stop_ = false;
  workId_ = workId;
  chapters_ = chapters;
  // stop_ is cleared as well, so a stop left from before cannot end this run at once.
  result_ = {};
  index_ = 0;
  // A failed asset read only costs the known names; the run goes on.
  context_ = extractionContext(backend_.listAssets(workId).value_or(QList<Asset>{}),
                               backend_.listNegatives(workId, 50));
  // When every chapter is skipped, step() runs the whole list synchronously, so finish() and
  // onFinished fire before start() returns true.
  step();
  return true;
}

void ExtractionRun::stop() {
  if (running_) stop_ = true;
}

void ExtractionRun::step() {
  while (index_ < chapters_.size()) {
    if (stop_) break;
    const ExtractChapter& ch = chapters_[index_];
    const QString content = extractionContent(ch.content);
    const QString print = fingerprint(content);
    // Length is counted in code points against the 200 minimum, and needsExtraction is asked only
    // for chapters long enough; index_ is advanced before the progress report, which gives the
    // 1-based position.
    if (text::codePointLength(content) < kExtractMinChars ||
        !backend_.needsExtraction(workId_, ch.id, print)) {
      ++result_.skipped;
      ++index_;
      if (onProgress) onProgress({index_, int(chapters_.size()), ch.title, 0, 0, 0, true});
      continue;
    }
    // Kept so answered() marks the chapter with the fingerprint of the text that was actually
    // sent.
    inFlightPrint_ = print;
    // The QPointer drops an answer arriving after this object is destroyed; the running_ check
    // drops one arriving after finish().
    QPointer<ExtractionRun> self(this);
    model_(extractionSystemPrompt(), extractionUserMessage(context_, ch.title, content),
           [self](const host::Result<QString>& answer) {
             if (self && self->running_) self->answered(answer);
           });
    // The run pauses here and resumes only when the model's callback arrives.
    return;
  }
  finish();
}

void ExtractionRun::answered(const host::Result<QString>& answer) {
  if (!answer.ok()) return chapterFailed(answer.error());
  const std::optional<ExtractionAnswer> parsed = parseExtraction(answer.value());
  if (!parsed) return chapterFailed(QStringLiteral("回答不是约定的 JSON"));
  const std::optional<QList<Asset>> assets = backend_.listAssets(workId_);
  if (!assets) return chapterFailed(QStringLiteral("读不到资料"));

  // index_ still points at the chapter in flight, since it advances only after the answer is
  // handled.
  const ExtractChapter& ch = chapters_[index_];
  const qint64 now = clock_.nowMs();
  // Assets are reread for every answer, so the merge sees what earlier chapters of this run saved;
  // every new id of this chapter gets the same nowMs.
  const ExtractionMerge merge =
      planExtractionMerge(*assets, *parsed, workId_, ch.id, now, [&] { return makeId(now); });
  // A failed save ends the chapter midway: earlier saves stay, but relations, mentions and the
  // fingerprint are not written, so the chapter is tried again next run.
  for (const Asset& a : merge.saves)
    if (!backend_.saveAsset(a)) return chapterFailed(QStringLiteral("资料没写进数据库"));
  int relations = 0;
  // Refused relations do not fail the chapter; only added ones are counted.
  for (const Relation& r : merge.relations)
    if (backend_.addRelation(r)) ++relations;
  backend_.recordMentions(workId_, ch.id, merge.mentions);
  backend_.markExtracted(workId_, ch.id, inFlightPrint_);

  ++result_.done;
  result_.added += merge.added;
  result_.merged += merge.merged;
  result_.relations += relations;
  ++index_;
  if (onProgress)
    onProgress({index_, int(chapters_.size()), ch.title, merge.added, merge.merged, relations, false});
  step();
}

void ExtractionRun::chapterFailed(const QString& why) {
  // The chapter's extraction state stays as it was, so the next run tries it again.
  const ExtractChapter& ch = chapters_[index_];
  qCWarning(lcExtract).noquote() << "[extract] 章节抽取失败" << ch.title << why;
  ++result_.failed;
  ++index_;
  if (onProgress) onProgress({index_, int(chapters_.size()), ch.title, 0, 0, 0, false});
  step();
}

void ExtractionRun::finish() {
  running_ = false;
  stop_ = false;
  if (onUsage)
    onUsage(QStringLiteral("extract_run"), result_.done,
            QJsonObject{{QStringLiteral("added"), result_.added},
                        {QStringLiteral("merged"), result_.merged},
                        {QStringLiteral("skipped"), result_.skipped},
                        {QStringLiteral("failed"), result_.failed},
                        {QStringLiteral("relations"), result_.relations}});
  // Runs after the usage report and before onFinished, also when the run was stopped.
  backend_.dropDanglingRelations(workId_);
  if (onFinished) onFinished(result_);
}

QString extractIdleText(int chapters) {
  return QStringLiteral("按章抽人物 / 地点 / 势力 / 物品 / 功法 / 事件，抽出来的先进待审 · 共 %1 章")
      .arg(chapters);
}

QString extractOfferText(int chapters) {
  return QStringLiteral("这本书 %1 章，整本抽取会调用模型 %1 次").arg(chapters);
}

QString extractPreparingText(int chapters) { return QStringLiteral("准备抽取 %1 章…").arg(chapters); }

QString extractProgressText(const ExtractProgress& p) {
  const QString head = QStringLiteral("第 %1/%2 章「%3」").arg(p.index).arg(p.total).arg(p.title);
  if (p.skipped) return head + QStringLiteral("内容没变，跳过");
  return head + QStringLiteral("＋%1 条 · 关系 %2").arg(p.added).arg(p.relations);
}

QString runSummaryText(const ExtractRunResult& r) {
  QString s = QStringLiteral("抽完：成功 %1 章").arg(r.done);
  if (r.failed > 0) s += QStringLiteral("，失败 %1 章").arg(r.failed);
  if (r.skipped > 0) s += QStringLiteral("，跳过 %1 章（内容没变或太短）").arg(r.skipped);
  s += QStringLiteral("；新增 %1 条待审、关系 %2 条").arg(r.added).arg(r.relations);
  return s;
}

QString extractInterruptedText(const QString& message) {
  // A blank message gets the fallback text; any other message is used untrimmed.
  return QStringLiteral("抽取中断：%1")
      .arg(message.trimmed().isEmpty() ? QStringLiteral("未知错误") : message);
}

}  // namespace penvale::bible
