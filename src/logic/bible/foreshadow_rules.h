#pragma once
// The rules of the foreshadow ledger as pure functions: the book's geometry, anchor validity
// over the chapters' block texts, distances and amounts, planned payoff points, the risk
// verdict of each entry and the marks the chapter editor draws.
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/bible.h"
#include "core/workdoc.h"

namespace penvale::search {
class BlockTextCache;
}

namespace penvale::bible {

struct GeoChapter {
  QString id;
  QString title;
  QString volumeTitle;
  int volumeIndex = 0;  // 0-based
  int order = 0;        // 0-based over the book
  qint64 chars = 0;
  qint64 start = 0;  // characters of all chapters before it
};

struct BookGeometry {
  QList<GeoChapter> chapters;
  qint64 total = 0;
  const GeoChapter* find(const QString& chapterId) const;
  const GeoChapter* last() const { return chapters.isEmpty() ? nullptr : &chapters.last(); }

  QHash<QString, int> index;
};

/// Volumes and chapters in order, temporary chapters left out.
BookGeometry bookGeometry(const WorkDoc& doc);

/// Anchor validity over the chapters' block texts. Quotes are stored with white-space runs made
/// one blank, so they are compared with the block text in that same collapsed form (a hard break,
/// NBSP or U+3000 inside the quote matches its blank). Each chapter's text is fetched once and
/// reused for every anchor into it.
class AnchorCheck {
 public:
  /// `blockText` gives a chapter's block text, or none when it is not known (not loaded yet):
  /// an anchor into such a chapter counts as valid.
  explicit AnchorCheck(std::function<std::optional<QString>(const QString& chapterId)> blockText);
  /// Over the work's chapters through the shared cache; a chapter whose text is not loaded
  /// (empty content but characters counted) is not known.
  static AnchorCheck fromCache(search::BlockTextCache& cache, const WorkDoc& doc);

  bool valid(const TextAnchor& anchor, const BookGeometry& geo);
  /// Non-overlapping occurrences of the collapsed quote in the chapter's collapsed block text,
  /// counting no further than `stopAt` when it is positive; -1 when the text is not known.
  int occurrences(const QString& chapterId, const QString& quote, int stopAt = 0);

 private:
  struct Text {
    bool known = false;
    QString raw;
    std::optional<QString> collapsed;  // made when a quote with blanks is looked up
  };
  const Text* textOf(const QString& chapterId);

  std::function<std::optional<QString>(const QString&)> blockText_;
  QHash<QString, Text> texts_;
};

/// White-space runs (blanks, line breaks, NBSP, U+3000) made one blank, trimmed.
QString collapseSpace(QStringView text);

// --- distances (0 when a chapter is missing from the geometry)

/// Characters after chapter a up to the end of b (b: the last chapter when empty).
qint64 charsAfter(const BookGeometry& geo, const QString& a, const QString& b = {});
/// Whole chapters lying strictly after a and not after b (b: the last chapter when empty).
int chaptersAfter(const BookGeometry& geo, const QString& a, const QString& b = {});
/// Character span between the starts of two chapters.
qint64 charSpan(const BookGeometry& geo, const QString& a, const QString& b);

/// "{n} 字", "1.25 千字", "5.0 千字", "12.3 万字".
QString amountText(qint64 n);

// --- planned payoff point

struct PlanPoint {
  enum Kind { Volume, Chapter } kind = Chapter;
  int number = 0;
};
/// Decimal or Chinese numerals (零〇一二两三四五六七八九十百); -1 when not a number.
int parseNumeral(QStringView text);
/// 第N卷 as a volume, else 第N章 / 第N集 as a chapter; none for anything else or N ≤ 0.
std::optional<PlanPoint> planPoint(const QString& planPayoff);

struct Overdue {
  bool overdue = false;
  QString where;  // "已写到「…」" / "已写到全书第 n 章"
};
Overdue overdueOf(const Foreshadow& fs, const BookGeometry& geo);

// --- verdicts

enum class Risk { Overdue, Lost, Danger, Warn, Repeat, Tight, Ok, Idle, Done };
enum class Level { Red, Yellow, Green, Purple, Grey };

struct PaceThresholds {
  int repeatCh = 7;
  int warnCh = 40;
  int dangerCh = 108;
};
/// "light", "std", "fine"; anything else reads as "std".
PaceThresholds paceThresholds(const QString& pace);

struct Verdict {
  Risk risk = Risk::Idle;
  Level level = Level::Grey;
  QString label;
  QString detail;
  qint64 gap = 0;
  int chapters = 0;
};

QString colorOf(Level level);  // "#e0575b", …
int sortRank(Risk risk);       // the order of the enum
bool needsAction(Risk risk);   // overdue, danger, warn, repeat, lost

/// The verdict of one entry; `unit` "章" or "集". Without thresholds the character rules of the
/// exported table apply.
Verdict evaluateForeshadow(const Foreshadow& fs, const BookGeometry& geo, AnchorCheck& check,
                           const QString& unit, const std::optional<PaceThresholds>& pace = std::nullopt);

/// Whether `candidate` may be the payoff of an entry planted at `plant`: its chapter is not
/// before the plant's chapter.
bool payoffAllowed(const BookGeometry& geo, const TextAnchor& plant, const TextAnchor& candidate);
inline const QString kPayoffBeforePlant = QStringLiteral("回收不能排到埋设之前。先在后面那几章里选一句。");

/// Where an anchor lies: the chapter title (or "章节已不存在") plus " · 第 n 场".
QString anchorLocation(const TextAnchor& anchor, const BookGeometry& geo);

// --- editor marks

struct FsMarkSpec {
  QString quote;
  int occ = 0;
  QString level;  // "plant", "hint", "payoff"
  QString title;
  bool operator==(const FsMarkSpec&) const = default;
};
/// The marks of one chapter, abandoned entries left out.
QList<FsMarkSpec> editorMarks(const QList<Foreshadow>& ledger, const QString& chapterId);

}  // namespace penvale::bible
