#pragma once
// Reading a chapter card's story time ("天启七年三月初五") as era, year, month and day, so that
// chapters can be checked for time running backwards.
#include <QString>
#include <QStringView>
#include <optional>

namespace penvale::continuity {

struct StoryDate {
  QString era;  // "天启"; empty when the year carries no era
  int year = 0;
  int month = 0;
  int day = 0;  // 0 when the text names no day
  bool operator==(const StoryDate&) const = default;
};

/// Flashbacks, dreams and relative times ("回忆", "三年前", "数日前") are never dated.
bool storyTimeUndatable(QStringView text);

/// A small Chinese numeral: 一…九, 十, 十X, X十, X十Y, 廿, 廿X, 卅, 卅X. nullopt otherwise.
std::optional<int> smallChineseNumeral(QStringView text);

/// The story date of a text; nullopt without a year or a month, or when it is undatable.
std::optional<StoryDate> readStoryTime(QStringView text);

/// Negative, zero or positive as a is earlier than, equal to or later than b (year, month,
/// then day; the era is not compared).
int compareStoryDates(const StoryDate& a, const StoryDate& b);

}  // namespace penvale::continuity
