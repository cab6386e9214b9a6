/*
 * Drives a batch conversion one episode at a time. start builds the rows, opens or creates the
 * target work, writes a resume record and calls runGroup. runGroup queues one capability job,
 * whose stream feeds the preview and whose completion reaches onAnswer. onAnswer writes the
 * episode and then calls runGroup for the next index. The resume record counts only the leading
 * run of done rows.
 */
#include "logic/adapt/batch_run.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QVariant>

#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "logic/adapt/script_format.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_errors.h"
#include "store/kvstore.h"
#include "store/workstore.h"

namespace penvale::adapt {

namespace {

const QString kStoppedBeforeWrite = QStringLiteral("停了，没落盘");

// The tail of an answer without a broken surrogate pair at its start.
QString answerTail(const QString& text, int n) {
  if (text.size() <= n) return text;
  QString tail = text.right(n);
  // QString::right counts UTF-16 units, so the cut can land inside a surrogate pair. The orphaned
  // low half is dropped, which leaves n-1 units.
  if (!tail.isEmpty() && tail.front().isLowSurrogate()) tail.remove(0, 1);
  return tail;
}

// Returns true only for the SQLite and preview storage labels; writeEpisode accepts the fallback
// label separately.
bool reachedStore(const QString& label) {
  return label == kStorageLabelSqlite || label == kStorageLabelPreview;
}

}  // namespace

QString defaultOutTitle(const QString& sourceTitle) { return sourceTitle + QStringLiteral("·剧本"); }

QString episodeChapterId(qint64 nowMs) {
  static const QString digits = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
  QString id = QStringLiteral("c") + ids::base36(nowMs);
  // Five characters from 36 give about 60 million suffixes, which separates ids made in the same
  // millisecond.
  for (int i = 0; i < 5; ++i) id += digits[int(QRandomGenerator::global()->bounded(36))];
  return id;
}

// What one episode's request left behind for its answer to read.
struct BatchRun::Flight {
  QString raw;
  bool aborted = false;     // ended by stopNow
  bool notStarted = false;  // the stop came while the job still waited in the queue
};

BatchRun::BatchRun(WorkStore& works, KvStore& kv, ai::CapabilityRunner& runner, const Clock& clock,
                   QObject* parent)
    : QObject(parent), works_(works), kv_(kv), runner_(runner), clock_(clock) {}

BatchRun::~BatchRun() {
  // A request still streaming has nobody to show its answer to.
  if (stop_) stop_->stop();
}

int BatchRun::okCount() const {
  int n = 0;
  for (const BatchRow& r : rows_) n += r.state == RowState::Done ? 1 : 0;
  return n;
}

int BatchRun::failedCount() const {
  int n = 0;
  for (const BatchRow& r : rows_) n += r.state == RowState::Failed ? 1 : 0;
  return n;
}

bool BatchRun::start(const BatchStart& start) {
  if (running_) return false;
  in_ = start;
  if (in_.outTitle.trimmed().isEmpty()) in_.outTitle = defaultOutTitle(in_.sourceTitle);
  targetId_ = in_.targetWorkId;
  reuseId_.clear();
  stopFlag_ = false;
  current_ = -1;
  previewIndex_ = -1;
  preview_.clear();
  // The done count is used only with a known target, and it is clamped to the number of sources.
  // Done 9 with 6 sources becomes 6, and without a target it is 0.
  const int done = targetId_.isEmpty() ? 0 : qBound(0, in_.done, int(in_.sources.size()));
  in_.done = done;
  rows_.clear();
  for (const EpisodeSource& s : in_.sources) {
    BatchRow r;
    r.index = s.index;
    r.titles = groupTitles(s.titles);
    if (s.cut()) r.cutNote = cutNote(s);
    // Rows before done show as finished without being run, and runGroup starts at done.
    if (s.index < done) {
      r.state = RowState::Done;
      r.note = QStringLiteral("上次已转");
    }
    rows_ << r;
  }
  Q_EMIT rowsChanged();
  if (in_.sources.isEmpty()) {
    setMessage(QStringLiteral("这一段没有可转的章节"));
    return false;
  }
  running_ = true;
  if (!openTarget()) {
    running_ = false;
    Q_EMIT finished();
    return false;
  }
  // The record is written before the first request, so the target id is already stored while the
  // first episode is still running.
  saveProgress();
  Q_EMIT targetReady(targetId_);
  setMessage(QString());
  runGroup(done);
  return true;
}

bool BatchRun::openTarget() {
  if (!targetId_.isEmpty()) {
    const std::optional<WorkDoc> doc = works_.loadWorkDoc(targetId_);
    if (!doc) {
      setMessage(QStringLiteral("续跑的作品读不回来"));
      return false;
    }
    target_ = *doc;
  } else {
    QString title = in_.outTitle.trimmed();
    // A second conversion of the same book gets "{title}（2）" rather than failing on the name.
    if (const TitleCheck check = works_.assertTitleFree(title); !check.ok && !check.suggestion.isEmpty())
      title = check.suggestion;
    QString error;
    const QString id = works_.createWork(title, WorkKind::Script, &error);
    if (id.isEmpty()) {
      setMessage(error.isEmpty() ? QStringLiteral("新作品没建成") : error);
      return false;
    }
    targetId_ = id;
    const std::optional<WorkDoc> doc = works_.loadWorkDoc(targetId_);
    if (!doc) {
      setMessage(QStringLiteral("新作品建好了但读不回来"));
      return false;
    }
    target_ = *doc;
  }
  // A new script work starts with one empty episode: the first episode takes its place.
  if (in_.done == 0 && target_.volumes.size() >= 1 && target_.volumes.first().chapters.size() == 1 &&
      text::chapterChars(target_.volumes.first().chapters.first().content) == 0)
    reuseId_ = target_.volumes.first().chapters.first().id;
  // A work without volumes gets one here. writeEpisode always writes into the first volume, so
  // that volume must exist.
  if (target_.volumes.isEmpty()) {
    Volume v;
    v.id = ids::storeId(QStringLiteral("v"), clock_.nowMs());
    v.title = QStringLiteral("第一卷");
    target_.volumes << v;
  }
  return true;
}

void BatchRun::runGroup(int i) {
  if (i >= rows_.size()) {
    setMessage(QStringLiteral("%1 集全部转成，已在作品库里").arg(rows_.size()));
    dropResume(kv_, in_.sourceWorkId);
    end();
    Q_EMIT created(targetId_);
    return;
  }
  // A requested stop is checked only between episodes, after the previous episode has been
  // written.
  if (stopFlag_) {
    const int r = okCount();
    setMessage(QStringLiteral("已停在第 %1 集，前面 %1 集已成").arg(r));
    end();
    return;
  }
  const int n = i + 1;
  const EpisodeSource& src = in_.sources[i];
  current_ = i;
  rows_[i].state = RowState::Running;
  rows_[i].note = QStringLiteral("正在转…");
  Q_EMIT rowsChanged();
  previewIndex_ = i;
  preview_.clear();
  Q_EMIT previewChanged();

  const QString user = screenwriterUser(in_.plan.form, QStringLiteral("第 %1 集").arg(n),
                                        groupLabel(src.titles), QString(), src.text);
  // The flight is shared by the job callback and the completion callback. The guard lets both run
  // safely after this object is gone.
  auto flight = std::make_shared<Flight>();
  QPointer<BatchRun> guard(this);
  runner_.runCapabilityJob(
      {kScriptCapability.toString(), in_.sourceWorkId, QStringLiteral("第 %1 集").arg(n), {}},
      [guard, flight, user, i](const ai::CapabilityRunner::Ops& ops, ai::CapabilityRunner::JobDone finish) {
        // The queue can start the job later. A stop or destruction in between ends the job as
        // failed with notStarted set, and onAnswer treats that as a stop.
        if (!guard || guard->stopFlag_) {
          // Stopped while waiting for the queue: nothing is sent.
          flight->notStarted = true;
          return finish(host::Result<QVariant>::failure(QStringLiteral("已停止")));
        }
        // The handle exists only once streaming begins. A stopNow before that point has nothing to
        // cancel and relies on stopFlag_ alone.
        guard->stop_ = std::make_shared<ai::StopHandle>();
        ops.stream(
            screenwriterSystem(), user,
            [guard, i](const QString&, const QString& soFar) {
              if (!guard || guard->previewIndex_ != i) return;
              guard->preview_ = answerTail(soFar, kPreviewChars);
              Q_EMIT guard->previewChanged();
            },
            guard->stop_,
            [flight, finish](const host::Result<ai::StreamAnswer>& r) {
              if (!r.ok()) return finish(host::Result<QVariant>::failure(r.error()));
              flight->raw = r.value().text;
              flight->aborted = r.value().aborted;
              // An aborted stream is reported as a failure, and flight->aborted then makes
              // onAnswer put the row back to waiting instead of failed.
              if (flight->aborted) return finish(host::Result<QVariant>::failure(QStringLiteral("已停止")));
              finish(host::Result<QVariant>::success(flight->raw));
            });
      },
      [guard, flight, i](const host::Result<QVariant>& r) {
        if (guard) guard->onAnswer(i, flight, r.ok(), r.ok() ? QString() : r.error());
      });
}

void BatchRun::onAnswer(int i, const std::shared_ptr<Flight>& flight, bool ok, const QString& error) {
  stop_.reset();
  const int n = i + 1;
  BatchRow& row = rows_[i];
  // A stopped episode goes back to Waiting, not Failed, and nothing of it is written.
  if (flight->aborted || flight->notStarted) {
    row.state = RowState::Waiting;
    row.note = kStoppedBeforeWrite;
    Q_EMIT rowsChanged();
    setMessage(QStringLiteral("已停在第 %1 集，前面 %2 集已成").arg(n).arg(n - 1));
    end();
    return;
  }
  QString failure;
  if (!ok) {
    failure = ai::describeModelError(error).title;
  } else {
    previewIndex_ = i;
    preview_ = answerTail(flight->raw, kPreviewChars);
    Q_EMIT previewChanged();
    const QString script = cleanScriptAnswer(flight->raw);
    if (script.isEmpty())
      failure = QStringLiteral("模型没回正文");
    else if (!writeEpisode(i, script, &failure))
      failure = failure.isEmpty() ? QStringLiteral("写入失败") : failure;
  }
  if (!failure.isEmpty()) {
    row.state = RowState::Failed;
    row.note = failure;
    Q_EMIT rowsChanged();
    setMessage(QStringLiteral("第 %1 集没成：%2。可以点「转剩下的」从这一集续跑").arg(n).arg(failure));
    end();
    return;
  }
  // The episode is in; a stop asked for meanwhile takes effect only now, so it is never lost.
  runGroup(i + 1);
}

bool BatchRun::writeEpisode(int i, const QString& script, QString* error) {
  const qint64 now = clock_.nowMs();
  Chapter ch;
  // The first written episode takes the id of the new work's empty chapter; later episodes get
  // fresh ids.
  ch.id = reuseId_.isEmpty() ? episodeChapterId(now) : reuseId_;
  ch.title = episodeTitle(i + 1, in_.sources[i].titles);
  ch.content = scriptToHtml(script);
  ch.chars = text::chapterChars(ch.content);
  ch.updatedAt = now;
  Volume& vol = target_.volumes.first();
  // pos defaults to the end of the first volume, and it points at the reused chapter when that
  // chapter is found.
  int pos = int(vol.chapters.size());
  if (!reuseId_.isEmpty()) {
    for (int k = 0; k < vol.chapters.size(); ++k)
      if (vol.chapters[k].id == reuseId_) pos = k;
  }
  // The copy lets a failed save restore target_, so the next episode does not build on a chapter
  // that was never stored.
  const WorkDoc before = target_;
  if (pos < vol.chapters.size())
    vol.chapters[pos] = ch;
  else
    vol.chapters.append(ch);
  // Chapter, structure and works row in one transaction: the structure grows by one chapter
  // per episode, and a second commit per episode would only add a sync.
  const QString label = works_.saveChapterAndStructure(target_, vol.id, pos, ch, targetId_);
  // Any label other than the SQLite, preview or fallback labels counts as a failure, and the label
  // text goes into the error.
  if (!reachedStore(label) && label != kStorageLabelFallback) {
    target_ = before;
    if (error) *error = QStringLiteral("写入失败（%1）").arg(label);
    return false;
  }
  // Cleared only after a successful save, so only the first written episode replaces the empty
  // chapter.
  reuseId_.clear();
  BatchRow& row = rows_[i];
  row.state = RowState::Done;
  row.chars = ch.chars;
  row.note = doneNote(script);
  // The fallback copy is taken back into the library when the work is next opened.
  if (label == kStorageLabelFallback) row.note += QStringLiteral("（数据库没接住，先存在本机副本）");
  Q_EMIT rowsChanged();
  saveProgress();
  return true;
}

void BatchRun::saveProgress() {
  int done = 0;
  while (done < rows_.size() && rows_[done].state == RowState::Done) ++done;
  writeResume(kv_, in_.sourceWorkId, {targetId_, done, in_.outTitle, in_.plan});
}

void BatchRun::requestStop() {
  if (!running_ || stopFlag_) return;
  stopFlag_ = true;
  setMessage(QStringLiteral("正在收尾…（当前这一集写完就停，已成的集不会丢）"));
}

void BatchRun::stopNow() {
  if (!running_) return;
  stopFlag_ = true;
  // Without a handle, the job has not begun streaming, and the flag alone keeps it from sending.
  if (stop_) stop_->stop();
}

void BatchRun::setMessage(const QString& text) {
  message_ = text;
  Q_EMIT messageChanged(text);
}

void BatchRun::end() {
  // Resets the running state and drops the stop handle before announcing the end, so listeners
  // already see running() as false.
  running_ = false;
  current_ = -1;
  stop_.reset();
  Q_EMIT finished();
}

}  // namespace penvale::adapt
