#pragma once
// The rules of the shelf as plain functions: covers, relative times, which works are shown
// and in what order, the open-items list, batch targets, the stored filter and cover choice,
// and the texts the shelf builds from them.
#include <QDate>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/kv_keys.h"
#include "core/workdoc.h"
#include "store/workstore.h"

namespace penvale {
class KvStore;
}

namespace penvale::shelf {

inline const QString kCoversKey = QString::fromLatin1(kvkeys::kCovers);
inline const QString kProductName = QStringLiteral("笺舟");
inline constexpr int kSwatchCount = 8;
inline constexpr int kDefaultGoal = 3000;
inline constexpr int kOpenItemsMax = 4;
inline constexpr int kStaleDays = 7;
/// Automatic backups run at most once in this many minutes (the backup throttle).
inline constexpr int kBackupEveryMinutes = 10;

// ---- covers

/// h' = h' × 31 + unit over the UTF-16 units, kept to 32 bits unsigned.
quint32 titleHash(const QString& title);
/// 150 + hash modulo 41: a hue between 150 and 190.
int coverHue(const QString& title);
/// First character after stripping 《》〈〉, white space, digits, ASCII letters and ·._-; else
/// the first after stripping 《》 and white space; else the first of the product's name.
QString coverGlyph(const QString& title);

struct Hsl {
  int h = 0;
  int s = 0;  // percent
  int l = 0;  // percent
  bool operator==(const Hsl&) const = default;
};
struct CoverColours {
  Hsl from;
  Hsl to;
  bool operator==(const CoverColours&) const = default;
};
/// The two colours of swatch `index` (modulo 8, negative indexes wrap).
CoverColours swatch(int index);
/// Colours of a cover without image: the chosen swatch, else the title's hue.
CoverColours coverColours(const QString& title, std::optional<int> swatchIndex);

/// "penvale:covers-v1": work id → swatch index.
std::optional<int> storedSwatch(const KvStore& kv, const QString& workId);
/// Stores `index`, or drops the work's entry when nullopt.
bool storeSwatch(KvStore& kv, const QString& workId, std::optional<int> index);

// ---- time

/// Calendar days from the day of `at` to `today` (0 when `at` is not set or in the future).
int daysSince(qint64 atMs, const QDate& today);
struct RelativeDay {
  int days = 0;
  QString text;  // "今天", "昨天", "{n} 天前"
  bool warn = false;
  bool operator==(const RelativeDay&) const = default;
};
RelativeDay relativeDay(qint64 atMs, const QDate& today);
/// Time since the last edit on the continue card: "刚刚", "{n} 分钟前", "{n} 小时前",
/// "{n} 天前" below 30 days, else "yyyy-MM-dd".
QString editedAgo(qint64 atMs, qint64 nowMs);
/// The foot's backup part: "还没备份过" or "上次备份 刚刚/{n} 分钟前/{n} 小时前/{n} 天前".
QString backupAgo(qint64 newestMs, qint64 nowMs);

// ---- lists

enum class Sort { Recent, Chars, Created, Title };
/// "recent", "chars", "created", "title" (unknown: Recent) and back.
Sort sortFromKey(const QString& key);
QString sortKey(Sort s);
/// Labels in menu order: 最近编辑, 字数最多, 创建时间, 按名称.
QStringList sortLabels();

/// The kind filter "all" matches every work; "novel" and "script" the works of that kind.
bool kindMatches(const WorkInfo& w, const QString& kind);
/// Works of the filter in status `tab` whose title contains the trimmed search, sorted.
QList<WorkInfo> visibleWorks(const QList<WorkInfo>& works, const QString& kind, WorkStatus tab,
                             const QString& search, Sort sort);
/// The most recently updated "normal" work of the filter, none while searching.
std::optional<WorkInfo> continueWork(const QList<WorkInfo>& works, const QString& kind,
                                     const QString& search);
/// Ids of works whose normalised titles clash with another work's (any status).
QSet<QString> duplicateTitleIds(const QList<WorkInfo>& works);
/// Ids of the `n` most recently updated "normal" works (whose documents the shelf loads).
QStringList recentNormalIds(const QList<WorkInfo>& works, int n = 8);

/// Works per status of the filter.
struct TabCounts {
  int normal = 0;
  int hidden = 0;
  int trash = 0;
};
TabCounts tabCounts(const QList<WorkInfo>& works, const QString& kind);

// ---- open items

struct OpenItem {
  QString workId;
  QString title;
  int pending = 0;
  int foreshadows = 0;
  int stale = 0;
  bool operator==(const OpenItem&) const = default;
};
/// "normal" works of the filter with pending items, open foreshadows or 7+ days without an
/// edit, ranked by pending × 10 + stale (descending), at most four.
QList<OpenItem> openItems(const QList<WorkInfo>& works, const QHash<QString, WorkHealth>& health,
                          const QString& kind, const QDate& today);
/// "待审 {n}", "未回收 {n}", "停更 {n} 天", or "没欠" when none applies.
QStringList openItemBadges(const OpenItem& item);

// ---- batch

enum class BatchAction { Archive, Trash, Restore, Unhide, Purge };
/// Status the action sets; none for Purge.
std::optional<WorkStatus> targetStatus(BatchAction a);
/// Actions offered on a tab, in button order.
QList<BatchAction> batchActionsFor(WorkStatus tab);
QString batchActionLabel(BatchAction a, WorkStatus tab);
/// "把勾选的 {n} 本一起{action}？", or the purge's own confirmation.
QString batchConfirmText(BatchAction a, int n);
/// Picked works the action changes, in the order of `works`: a trash batch never moves the
/// continue card's work, and a work already in the target status is not counted.
QStringList batchTargets(const QList<WorkInfo>& works, const QSet<QString>& picked, BatchAction a,
                         const QString& continueId);

// ---- texts

/// "{x.x} 万字" from 10000, else "{n} 字".
QString charsText(qint64 chars);
QString unitWord(WorkKind kind);  // "集" for scripts, else "章"
/// "{n} 部在写 · {chars} · 今天写了 {n} 字 / 今天还没动笔".
QString summaryLine(const QList<WorkInfo>& works, const QString& kind, qint64 todayWritten);
QString kindTitle(const QString& kind);  // 小说, 剧本, 全部作品
/// "删除于{when} · 不会自动清理" or "在回收站 · 不清掉就一直留着".
QString trashLine(qint64 deletedAt, const QDate& today);
/// "库文件 penvale.db · 本机" (or "便携 data\ · 本机").
QString footPlace(bool portable);
/// "每 10 分钟自动备份 · {last backup}". The cloud state joins it once there is an account.
QString footBackup(qint64 newestBackupMs, qint64 nowMs);
/// "写到「{chapter}」" when the last chapter written is known, "还没开写" for a work without
/// characters, else empty (its document is not loaded, so nothing is claimed).
QString writtenLine(const QString& lastChapter, qint64 chars);
struct EmptyTexts {
  QString title;
  QString hint;
};
EmptyTexts emptyTexts(WorkStatus tab, const QString& search);
/// The rename refusal: "{message}" and "\n可以改成「{suggestion}」" when there is one.
QString renameRefusal(const TitleCheck& check);
/// The new-work clash line: "{message}，可改用「{suggestion}」", the message, or "书名重复".
QString createRefusal(const TitleCheck& check);

// ---- stored state

/// The stored kind filter: "all", "novel" or "script" (anything else reads as "novel").
QString storedKind(const KvStore& kv);
bool storeKind(KvStore& kv, const QString& kind);
/// The daily goal of the settings when above 0, else 3000.
int dailyGoal(const KvStore& kv);

/// Menu position next to the pointer kept at least 8 px from the left, 150 px from the right
/// and 210 px from the bottom of an area `w` × `h`.
QPoint menuPosition(QPoint pointer, int w, int h);

}  // namespace penvale::shelf
