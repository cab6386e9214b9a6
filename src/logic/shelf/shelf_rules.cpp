/*
 * Holds the pure rules behind the bookshelf view: cover colours and glyphs, relative times,
 * filtering and sorting of works, open-item ranking, batch actions and display texts. Most
 * functions take the work list and the selected kind and filter through kindMatches, so the kind
 * "all" widens every view. The few that touch KvStore read or write JSON or plain values under
 * fixed keys and fall back to defaults when a value is missing or malformed. Dates are local
 * calendar days through dayOf, so day counts turn at midnight rather than after 24-hour spans.
 */
#include "logic/shelf/shelf_rules.h"

#include <QCollator>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "core/kv_keys.h"
#include "core/titles.h"
#include "logic/workspace/settings.h"
#include "store/kvstore.h"

namespace penvale::shelf {

namespace {

// Local calendar date of a millisecond timestamp.
QDate dayOf(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).date(); }

QString firstCodePoint(const QString& s) {
  if (s.isEmpty()) return {};
  // Keeps a surrogate pair whole, so a character outside the BMP is not cut in half.
  const int n = (s.size() > 1 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate()) ? 2 : 1;
  return s.left(n);
}

// strict also drops angle brackets, digits, a few separators and ASCII letters; non-strict drops
// only book-title marks and whitespace.
QString strip(const QString& title, bool strict) {
  QString out;
  out.reserve(title.size());
  for (qsizetype i = 0; i < title.size(); ++i) {
    const QChar c = title.at(i);
    if (c == u'《' || c == u'》' || c.isSpace()) continue;
    if (strict) {
      if (c == u'〈' || c == u'〉' || c.isDigit() || c == u'·' || c == u'.' || c == u'_' || c == u'-')
        continue;
      if (c.unicode() < 128 && c.isLetter()) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// ---- covers

quint32 titleHash(const QString& title) {
  // Unsigned arithmetic wraps modulo 2^32; "ab" gives 97*31+98 = 3105.
  quint32 h = 0;
  for (const QChar c : title) h = h * 31u + c.unicode();
  return h;
}

// Hue in 150..190: for "ab", 3105 % 41 = 30, giving 180.
int coverHue(const QString& title) { return 150 + int(titleHash(title) % 41u); }

QString coverGlyph(const QString& title) {
  // Prefers a character left after strict stripping. "《ABC 2》" leaves nothing strict, so the
  // non-strict "ABC2" gives "A"; an empty title falls back to the product name's first character.
  QString g = firstCodePoint(strip(title, true));
  if (g.isEmpty()) g = firstCodePoint(strip(title, false));
  return g.isEmpty() ? kProductName.left(1) : g;
}

CoverColours swatch(int index) {
  static const CoverColours table[kSwatchCount] = {
      {{150, 22, 24}, {150, 26, 13}}, {{156, 22, 25}, {156, 26, 13}}, {{162, 21, 25}, {162, 26, 13}},
      {{168, 20, 26}, {168, 25, 14}}, {{174, 20, 26}, {174, 25, 14}}, {{180, 19, 26}, {180, 24, 14}},
      {{186, 18, 27}, {186, 23, 15}}, {{190, 17, 27}, {190, 22, 15}},
  };
  // The double modulo makes negative indices wrap too, so -1 gives the last entry.
  return table[((index % kSwatchCount) + kSwatchCount) % kSwatchCount];
}

CoverColours coverColours(const QString& title, std::optional<int> swatchIndex) {
  // A stored swatch overrides the hue derived from the title.
  if (swatchIndex) return swatch(*swatchIndex);
  const int h = coverHue(title);
  return {{h, 21, 30}, {h, 26, 15}};
}

namespace {
QJsonObject coversObject(const KvStore& kv) {
  // Missing or malformed JSON gives an empty object, so lookups then find nothing.
  return QJsonDocument::fromJson(kv.value(kCoversKey).toUtf8()).object();
}
}  // namespace

std::optional<int> storedSwatch(const KvStore& kv, const QString& workId) {
  const QJsonValue v = coversObject(kv).value(workId);
  // Only numeric values count; anything else means no stored swatch.
  if (!v.isDouble()) return std::nullopt;
  return v.toInt();
}

bool storeSwatch(KvStore& kv, const QString& workId, std::optional<int> index) {
  QJsonObject o = coversObject(kv);
  // The index is normalised the same way swatch does, and nullopt removes the entry; the whole
  // object is then rewritten, and kv.set's result is returned.
  if (index)
    o.insert(workId, ((*index % kSwatchCount) + kSwatchCount) % kSwatchCount);
  else
    o.remove(workId);
  return kv.set(kCoversKey, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// ---- time

int daysSince(qint64 atMs, const QDate& today) {
  // A non-positive timestamp counts as today, and a date after today is clamped to 0.
  if (atMs <= 0) return 0;
  // Counts calendar days, so an edit at 23:59 yesterday is one day ago at 00:01 today.
  return std::max<qint64>(0, dayOf(atMs).daysTo(today));
}

RelativeDay relativeDay(qint64 atMs, const QDate& today) {
  RelativeDay r;
  r.days = daysSince(atMs, today);
  r.text = r.days == 0   ? QStringLiteral("今天")
           : r.days == 1 ? QStringLiteral("昨天")
                         : QStringLiteral("%1 天前").arg(r.days);
  // warn is set from kStaleDays on.
  r.warn = r.days >= kStaleDays;
  return r;
}

namespace {
// Minutes and hours from the difference; days from the calendar, so a change of the clock
// (daylight saving) never shifts a day.
QString agoParts(qint64 atMs, qint64 nowMs, int dayLimit, bool* beyond) {
  // A timestamp after nowMs reads as just now instead of a negative time.
  const qint64 diff = std::max<qint64>(0, nowMs - atMs);
  if (beyond) *beyond = false;
  if (diff < 60000) return QStringLiteral("刚刚");
  // Integer division floors, so 119 seconds reads as 1 minute.
  if (diff < 3600000) return QStringLiteral("%1 分钟前").arg(diff / 60000);
  if (diff < 24 * 3600000LL) return QStringLiteral("%1 小时前").arg(diff / 3600000);
  // The max with 1 keeps a gap of 24 hours or more from reading as 0 days when a clock change
  // leaves both times on one date.
  const qint64 days = std::max<qint64>(1, dayOf(atMs).daysTo(dayOf(nowMs)));
  // dayLimit 0 means no limit; otherwise, reaching it returns empty text with *beyond set, leaving
  // the wording to the caller.
  if (dayLimit > 0 && days >= dayLimit) {
    if (beyond) *beyond = true;
    return {};
  }
  return QStringLiteral("%1 天前").arg(days);
}
}  // namespace

QString editedAgo(qint64 atMs, qint64 nowMs) {
  bool beyond = false;
  const QString t = agoParts(atMs, nowMs, 30, &beyond);
  // From 30 days on, the exact date is shown instead.
  return beyond ? dayOf(atMs).toString(QStringLiteral("yyyy-MM-dd")) : t;
}

QString backupAgo(qint64 newestMs, qint64 nowMs) {
  if (newestMs <= 0) return QStringLiteral("还没备份过");
  // Passes no day limit, so old backups still read as N days ago.
  return QStringLiteral("上次备份 ") + agoParts(newestMs, nowMs, 0, nullptr);
}

// ---- lists

Sort sortFromKey(const QString& key) {
  // Unknown or empty keys fall back to Recent, which sortKey maps to "recent", so a stored key
  // always round-trips to a valid one.
  if (key == u"chars") return Sort::Chars;
  if (key == u"created") return Sort::Created;
  if (key == u"title") return Sort::Title;
  return Sort::Recent;
}

QString sortKey(Sort s) {
  switch (s) {
    case Sort::Chars:
      return QStringLiteral("chars");
    case Sort::Created:
      return QStringLiteral("created");
    case Sort::Title:
      return QStringLiteral("title");
    case Sort::Recent:
      break;
  }
  return QStringLiteral("recent");
}

QStringList sortLabels() {
  return {QStringLiteral("最近编辑"), QStringLiteral("字数最多"), QStringLiteral("创建时间"),
          QStringLiteral("按名称")};
}

bool kindMatches(const WorkInfo& w, const QString& kind) {
  return kind == u"all" || kind == workKindWord(w.kind);
}

QList<WorkInfo> visibleWorks(const QList<WorkInfo>& works, const QString& kind, WorkStatus tab,
                             const QString& search, Sort sort) {
  // The query is trimmed and then matched case-sensitively as a substring of the title.
  const QString q = search.trimmed();
  QList<WorkInfo> out;
  for (const WorkInfo& w : works) {
    if (!kindMatches(w, kind) || w.status != tab) continue;
    if (!q.isEmpty() && !w.title.contains(q, Qt::CaseSensitive)) continue;
    out << w;
  }
  // Stable sorts keep the input order among equal keys; the number and time sorts put the largest
  // value first.
  switch (sort) {
    case Sort::Chars:
      std::stable_sort(out.begin(), out.end(),
                       [](const WorkInfo& a, const WorkInfo& b) { return a.chars > b.chars; });
      break;
    case Sort::Created:
      std::stable_sort(out.begin(), out.end(),
                       [](const WorkInfo& a, const WorkInfo& b) { return a.createdAt > b.createdAt; });
      break;
    case Sort::Title: {
      // Titles compare through a Chinese-locale collator rather than by code unit.
      QCollator coll(QLocale(QLocale::Chinese, QLocale::China));
      std::stable_sort(out.begin(), out.end(), [&](const WorkInfo& a, const WorkInfo& b) {
        return coll.compare(a.title, b.title) < 0;
      });
      break;
    }
    case Sort::Recent:
      std::stable_sort(out.begin(), out.end(),
                       [](const WorkInfo& a, const WorkInfo& b) { return a.updatedAt > b.updatedAt; });
      break;
  }
  return out;
}

std::optional<WorkInfo> continueWork(const QList<WorkInfo>& works, const QString& kind,
                                     const QString& search) {
  // An active search hides the continue suggestion.
  if (!search.trimmed().isEmpty()) return std::nullopt;
  std::optional<WorkInfo> best;
  for (const WorkInfo& w : works) {
    if (w.status != WorkStatus::Normal || !kindMatches(w, kind)) continue;
    // The strict > keeps the earliest of several works with equal updatedAt.
    if (!best || w.updatedAt > best->updatedAt) best = w;
  }
  return best;
}

QSet<QString> duplicateTitleIds(const QList<WorkInfo>& works) {
  QHash<QString, QStringList> byKey;
  // Grouped by titles::titleKey across every status, so a trashed work still counts; every id in a
  // group of two or more is returned.
  for (const WorkInfo& w : works) byKey[titles::titleKey(w.title)] << w.id;
  QSet<QString> out;
  for (const QStringList& ids : std::as_const(byKey)) {
    if (ids.size() > 1)
      for (const QString& id : ids) out.insert(id);
  }
  return out;
}

QStringList recentNormalIds(const QList<WorkInfo>& works, int n) {
  QList<WorkInfo> normal;
  for (const WorkInfo& w : works) {
    if (w.status == WorkStatus::Normal) normal << w;
  }
  std::stable_sort(normal.begin(), normal.end(),
                   [](const WorkInfo& a, const WorkInfo& b) { return a.updatedAt > b.updatedAt; });
  QStringList ids;
  for (const WorkInfo& w : normal) {
    // Stops once n ids are taken, most recent first.
    if (ids.size() == n) break;
    ids << w.id;
  }
  return ids;
}

TabCounts tabCounts(const QList<WorkInfo>& works, const QString& kind) {
  TabCounts t;
  for (const WorkInfo& w : works) {
    if (!kindMatches(w, kind)) continue;
    switch (w.status) {
      case WorkStatus::Hidden:
        ++t.hidden;
        break;
      case WorkStatus::Trash:
        ++t.trash;
        break;
      case WorkStatus::Normal:
        ++t.normal;
        break;
    }
  }
  return t;
}

// ---- open items

QList<OpenItem> openItems(const QList<WorkInfo>& works, const QHash<QString, WorkHealth>& health,
                          const QString& kind, const QDate& today) {
  QList<OpenItem> items;
  for (const WorkInfo& w : works) {
    if (w.status != WorkStatus::Normal || !kindMatches(w, kind)) continue;
    // A work absent from health gets a default-constructed WorkHealth.
    const WorkHealth h = health.value(w.id);
    OpenItem it{w.id, w.title, h.pendingAssets + h.pendingForeshadows, h.openForeshadows,
                daysSince(w.updatedAt, today)};
    // Kept only when it has pending items or open foreshadows, or is stale.
    if (it.pending > 0 || it.foreshadows > 0 || it.stale >= kStaleDays) items << it;
  }
  std::stable_sort(items.begin(), items.end(), [](const OpenItem& a, const OpenItem& b) {
    // Scores pending*10 + stale days: 2 pending and 5 days (25) ranks below 0 pending and 40 days
    // (40); foreshadows add nothing to the score.
    return a.pending * 10 + a.stale > b.pending * 10 + b.stale;
  });
  // Cut to kOpenItemsMax only after ranking, so the highest scores survive.
  if (items.size() > kOpenItemsMax) items.resize(kOpenItemsMax);
  return items;
}

QStringList openItemBadges(const OpenItem& item) {
  QStringList b;
  if (item.pending > 0) b << QStringLiteral("待审 %1").arg(item.pending);
  if (item.foreshadows > 0) b << QStringLiteral("未回收 %1").arg(item.foreshadows);
  if (item.stale >= kStaleDays) b << QStringLiteral("停更 %1 天").arg(item.stale);
  // An item with nothing to report still gets one fallback badge.
  if (b.isEmpty()) b << QStringLiteral("没欠");
  return b;
}

// ---- batch

std::optional<WorkStatus> targetStatus(BatchAction a) {
  switch (a) {
    case BatchAction::Archive:
      return WorkStatus::Hidden;
    case BatchAction::Trash:
      return WorkStatus::Trash;
    case BatchAction::Restore:
    case BatchAction::Unhide:
      return WorkStatus::Normal;
    // Purge deletes rather than moves, so it has no target status.
    case BatchAction::Purge:
      break;
  }
  return std::nullopt;
}

QList<BatchAction> batchActionsFor(WorkStatus tab) {
  if (tab == WorkStatus::Hidden) return {BatchAction::Trash, BatchAction::Unhide};
  if (tab == WorkStatus::Trash) return {BatchAction::Restore, BatchAction::Purge};
  // The normal tab, and any other status, offers archive and trash.
  return {BatchAction::Archive, BatchAction::Trash};
}

QString batchActionLabel(BatchAction a, WorkStatus /*tab*/) {
  switch (a) {
    case BatchAction::Archive:
      return QStringLiteral("归档");
    case BatchAction::Trash:
      return QStringLiteral("移入回收站");
    case BatchAction::Unhide:
      return QStringLiteral("取消归档");
    case BatchAction::Restore:
      return QStringLiteral("恢复");
    case BatchAction::Purge:
      return QStringLiteral("永久删除");
  }
  return {};
}

QString batchConfirmText(BatchAction a, int n) {
  if (a == BatchAction::Purge)
    return QStringLiteral("永久删除 %1 本？正文和版本都会一起删掉，不可恢复。").arg(n);
  // Unhide and Restore share the third wording.
  const QString action = a == BatchAction::Trash     ? QStringLiteral("移入回收站")
                         : a == BatchAction::Archive ? QStringLiteral("归档")
                                                     : QStringLiteral("恢复到「在写」");
  return QStringLiteral("把勾选的 %1 本一起%2？").arg(n).arg(action);
}

QStringList batchTargets(const QList<WorkInfo>& works, const QSet<QString>& picked, BatchAction a,
                         const QString& continueId) {
  const std::optional<WorkStatus> status = targetStatus(a);
  QStringList out;
  for (const WorkInfo& w : works) {
    if (!picked.contains(w.id)) continue;
    // Trash never takes the work suggested to continue.
    if (a == BatchAction::Trash && !continueId.isEmpty() && w.id == continueId) continue;
    // Works already in the target status are skipped; Purge has no status, so it takes every
    // picked work, in the order of works.
    if (status && w.status == *status) continue;
    out << w.id;
  }
  return out;
}

// ---- texts

QString charsText(qint64 chars) {
  // Shows one decimal in units of ten thousand: 12345 gives "1.2", while 9999 stays a plain count.
  if (chars >= 10000) return QStringLiteral("%1 万字").arg(QString::number(double(chars) / 10000.0, 'f', 1));
  return QStringLiteral("%1 字").arg(chars);
}

QString unitWord(WorkKind kind) {
  return kind == WorkKind::Script ? QStringLiteral("集") : QStringLiteral("章");
}

QString summaryLine(const QList<WorkInfo>& works, const QString& kind, qint64 todayWritten) {
  int n = 0;
  qint64 chars = 0;
  for (const WorkInfo& w : works) {
    // Counts only normal works of the kind.
    if (w.status != WorkStatus::Normal || !kindMatches(w, kind)) continue;
    ++n;
    chars += w.chars;
  }
  const QString today =
      todayWritten > 0 ? QStringLiteral("今天写了 %1 字").arg(todayWritten) : QStringLiteral("今天还没动笔");
  return QStringLiteral("%1 部在写 · %2 · %3").arg(n).arg(charsText(chars), today);
}

QString kindTitle(const QString& kind) {
  if (kind == u"script") return QStringLiteral("剧本");
  if (kind == u"all") return QStringLiteral("全部作品");
  // Any kind other than script or all gets the novel title.
  return QStringLiteral("小说");
}

QString trashLine(qint64 deletedAt, const QDate& today) {
  if (deletedAt <= 0) return QStringLiteral("在回收站 · 不清掉就一直留着");
  return QStringLiteral("删除于%1 · 不会自动清理").arg(relativeDay(deletedAt, today).text);
}

QString footPlace(bool portable) {
  return QStringLiteral("库文件 penvale.db · ") +
         (portable ? QStringLiteral("便携 data\\ · 本机") : QStringLiteral("本机"));
}

QString footBackup(qint64 newestBackupMs, qint64 nowMs) {
  return QStringLiteral("每 %1 分钟自动备份 · %2")
      .arg(kBackupEveryMinutes)
      .arg(backupAgo(newestBackupMs, nowMs));
}

QString writtenLine(const QString& lastChapter, qint64 chars) {
  if (!lastChapter.isEmpty()) return QStringLiteral("写到「%1」").arg(lastChapter);
  // Without a last chapter but with text written, the line is empty.
  return chars > 0 ? QString() : QStringLiteral("还没开写");
}

EmptyTexts emptyTexts(WorkStatus tab, const QString& search) {
  const QString q = search.trimmed();
  // A search takes priority over the tab's own empty text.
  if (!q.isEmpty())
    return {QStringLiteral("没有找到「%1」").arg(q), QStringLiteral("换个关键词，或者清空搜索")};
  if (tab == WorkStatus::Hidden)
    return {QStringLiteral("没有隐藏的作品"), QStringLiteral("列表里不想看到的作品可以「在列表里隐藏」")};
  if (tab == WorkStatus::Trash)
    return {QStringLiteral("回收站是空的"), QStringLiteral("删掉的作品会先放这里，确认后再永久删除")};
  return {QStringLiteral("书架还空着"), QStringLiteral("一篇小说，或一集剧本，从这里开始")};
}

QString renameRefusal(const TitleCheck& check) {
  QString t = check.message;
  // The suggestion, when there is one, goes on its own line.
  if (!check.suggestion.isEmpty()) t += QStringLiteral("\n可以改成「%1」").arg(check.suggestion);
  return t;
}

QString createRefusal(const TitleCheck& check) {
  if (!check.message.isEmpty() && !check.suggestion.isEmpty())
    return QStringLiteral("%1，可改用「%2」").arg(check.message, check.suggestion);
  if (!check.message.isEmpty()) return check.message;
  // With no message, a fixed default text is returned.
  return QStringLiteral("书名重复");
}

// ---- stored state

QString storedKind(const KvStore& kv) {
  const QString k = kv.value(QString::fromLatin1(kvkeys::kShelfKind));
  // Anything but script or all, including a missing value, reads as novel; storeKind normalises
  // the same way before writing.
  return (k == u"script" || k == u"all") ? k : QStringLiteral("novel");
}

bool storeKind(KvStore& kv, const QString& kind) {
  const QString k = (kind == u"script" || kind == u"all") ? kind : QStringLiteral("novel");
  return kv.set(QString::fromLatin1(kvkeys::kShelfKind), k);
}

int dailyGoal(const KvStore& kv) {
  const QJsonObject o = QJsonDocument::fromJson(kv.value(kSettingsKey).toUtf8()).object();
  const int g = o.value(QStringLiteral("dailyGoal")).toInt(0);
  // Missing settings, a non-number, zero or a negative goal all give kDefaultGoal.
  return g > 0 ? g : kDefaultGoal;
}

QPoint menuPosition(QPoint pointer, int w, int h) {
  // Clamps the menu to at least 8 and at most w - 150 across, and 0 to h - 210 down; when w is
  // under 158 the lower bound wins, so w = 100 gives x = 8.
  const int x = std::max(8, std::min(pointer.x(), w - 150));
  const int y = std::max(0, std::min(pointer.y(), h - 210));
  return {x, y};
}

}  // namespace penvale::shelf
