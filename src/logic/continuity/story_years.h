#pragma once
// Story years: reading reign-year labels such as 崇祯三年 into Western years, finding them in
// chapter text, and flagging mentions that drift from the year a chapter is bound to.
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace penvale::continuity {

/// The first year of the reign whose two-character title starts at `text[i]`, or 0.
int reignFirstYearAt(QStringView text, qsizetype i);

/// "{reign}{number}年" → first year + number − 1; a bare reign title → its first year; else
/// none. The number is 1–4 of digits or 〇零一二三四五六七八九十百元 (元 = 1).
std::optional<int> storyYearOf(QStringView label);

struct YearMention {
  QString label;            // "崇祯元年"
  std::optional<int> year;  // none when the number cannot be read (零年)
  int count = 0;
  bool operator==(const YearMention&) const = default;
};

/// Every reign-year mention of the text, one entry per label with its count; most frequent
/// first, then by year (unreadable years last).
QList<YearMention> yearMentions(QStringView text);

struct YearDrift {
  QString label;
  int year = 0;
  int bound = 0;
  int diff = 0;  // |year − bound|
  bool operator==(const YearDrift&) const = default;
};

/// The mentions whose year differs from `bound` by more than `tolerance`, largest difference
/// first; nothing when `bound` is not positive.
QList<YearDrift> yearDrifts(QStringView text, int bound, int tolerance = 2);

/// The year of the first reign-year mention, else of the first Western "{1000–2029}年"
/// (blanks allowed before 年), else none.
std::optional<int> firstStoryYear(QStringView text);

}  // namespace penvale::continuity
