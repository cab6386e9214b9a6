#pragma once
// The book memory: per-chapter digests, character cards, foreshadows, a timeline and the
// book's terms, kept per work in the key–value store and rebuilt only for changed chapters.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "core/kv_keys.h"

namespace penvale {
class KvStore;
}

namespace penvale::continuity {

inline constexpr auto kMemoryPrefix = kvkeys::kMemoryPrefix;
inline constexpr auto kConIgnorePrefix = kvkeys::kConIgnorePrefix;

struct MemDigest {
  QString hash;
  QString title;
  QString summary;
  QStringList chars;
  QStringList fs;
  QStringList events;
  QStringList terms;
  qint64 updatedAt = 0;
  bool operator==(const MemDigest&) const = default;
};

struct MemStateEntry {
  QString state;
  int ch = 0;
  bool operator==(const MemStateEntry&) const = default;
};

struct MemCharacter {
  QString name;
  QStringList aliases;
  QString role;
  QString state = QStringLiteral("unknown");  // alive, hurt, missing, dead, unknown
  int stateCh = 0;
  QList<MemStateEntry> stateLog;
  int firstCh = 0;
  QStringList relations;
  QString notes;
  bool confirmed = false;
  bool operator==(const MemCharacter&) const = default;
};

struct MemForeshadow {
  QString id;
  QString content;
  int plantCh = 0;
  int lastCh = 0;
  QString state = QStringLiteral("planted");  // planted, advanced, paid, dropped
  QStringList who;
  int paidCh = 0;  // 0 when not paid
  bool confirmed = false;
  bool operator==(const MemForeshadow&) const = default;
  bool open() const { return state == u"planted" || state == u"advanced"; }
};

struct MemEvent {
  int ch = 0;
  QString event;
  QString place;
  QStringList who;
  QString chapterId;  // lets a rebuild drop the chapter's own events after a reorder
  bool operator==(const MemEvent&) const = default;
};

struct MemTerm {
  QString term;
  QString meaning;
  int firstCh = 0;
  bool operator==(const MemTerm&) const = default;
};

struct BookMemory {
  QString workId;
  qint64 builtAt = 0;
  int maxCh = 0;
  QMap<QString, MemDigest> chapters;  // chapter id → digest
  QMap<QString, MemCharacter> chars;  // name → card
  QMap<QString, MemForeshadow> fs;    // id → foreshadow
  QList<MemEvent> timeline;
  QMap<QString, MemTerm> terms;
  bool operator==(const BookMemory&) const = default;
};

/// The chapter as the memory sees it.
struct MemChapter {
  QString id;
  QString title;
  QString content;  // stored chapter HTML
};

// --- storage

QString memoryKey(const QString& workId);
/// Laid over the empty memory; missing or unreadable data gives the empty memory.
BookMemory memoryFromJson(const QByteArray& json, const QString& workId);
QByteArray memoryToJson(const BookMemory& memory);
BookMemory loadBookMemory(const KvStore& kv, const QString& workId);
/// One write of the whole record; a failure is logged ("[memory] 保存失败") and gives false.
bool saveBookMemory(KvStore& kv, const QString& workId, const BookMemory& memory);

QStringList loadIgnoredIssues(const KvStore& kv, const QString& workId);
bool ignoreIssue(KvStore& kv, const QString& workId, const QString& issueId);

// --- hashes and pending chapters

/// FNV-1a, 32 bits, over the UTF-16 code units.
quint32 fnv1a(QStringView text);
/// 8 lower-case hex digits of fnv1a.
QString fnv1aHex(QStringView text);
/// The paragraphs of the chapter HTML joined by line feeds.
QString memoryPlainText(QStringView html);
/// Hash of "{title}\n{plain text}".
QString chapterHash(const QString& title, QStringView plainText);
/// "F" + the first four hex digits, upper case: the id older memories carry.
QString legacyForeshadowId(QStringView content);
/// "F" + eight hex digits, upper case, with "-2", "-3"… when the id is already taken.
QString newForeshadowId(QStringView content, const QMap<QString, MemForeshadow>& taken);

/// Chapters whose digest is missing or carries another hash, in the given order.
QList<int> pendingChapters(const BookMemory& memory, const QList<MemChapter>& chapters);
/// Chapters whose digest hash is current.
int builtChapterCount(const BookMemory& memory, const QList<MemChapter>& chapters);

// --- estimates

/// ceil(length ÷ 1.5).
qint64 tokensOf(qsizetype chars);
/// Per chapter its plain-text length ÷ 1.5 rounded up, plus 220.
qint64 chapterEstimate(qsizetype plainChars);
/// "{n}" below 10 000, "{n/10000 with one decimal}万" from there.
QString tokenText(qint64 tokens);
/// tokens ÷ 1 000 000, two decimals.
QString costText(qint64 tokens);

// --- similarity

/// Jaccard similarity of the character pairs without white space and punctuation; with fewer
/// than 3 pairs on a side, 1 for equal trimmed texts, else 0.
double memorySimilarity(QStringView a, QStringView b);
/// Name without white space, · and ・.
QString nameKey(QStringView name);

}  // namespace penvale::continuity
