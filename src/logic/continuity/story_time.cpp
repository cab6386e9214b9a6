/*
 * Reads a chapter's story-time text into era, year, month and day with three regular expressions
 * applied in turn: the first readable year, then the first valid month, then the first valid day
 * after that month. Flashback and relative-time markers give nullopt at once. Numbers may be ASCII
 * digits or small Chinese numerals. compareStoryDates orders the results by year, month and day.
 */
#include "story_time.h"

#include <QRegularExpression>
#include <array>

namespace penvale::continuity {

namespace {

// Returns 1 to 9 for 一 through 九 and 0 for anything else, so 0 also means not a digit.
int storyDigitOf(QChar c) {
  static constexpr std::array<char16_t, 9> kDigits = {u'一', u'二', u'三', u'四', u'五',
                                                      u'六', u'七', u'八', u'九'};
  for (int i = 0; i < int(kDigits.size()); ++i) {
    if (c == QChar(kDigits[i])) return i + 1;
  }
  return 0;
}

// A field that starts with an ASCII digit is read as a decimal number; anything else goes through
// smallChineseNumeral.
std::optional<int> storyNumberField(QStringView text) {
  if (text.isEmpty()) return std::nullopt;
  if (text[0].isDigit()) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
  }
  return smallChineseNumeral(text);
}

}  // namespace

bool storyTimeUndatable(QStringView text) {
  // "五年" is not a marker: it would leave 天启五年 and 崇祯十五年 undated, and 年前 already
  // covers "五年前".
  static const std::array<QStringView, 9> kMarkers = {u"闪回",   u"回忆", u"倒叙", u"追述",  u"梦",
                                                      u"三年前", u"年前", u"往后", u"数日前"};
  for (QStringView m : kMarkers) {
    if (text.contains(m)) return true;
  }
  return false;
}

std::optional<int> smallChineseNumeral(QStringView t) {
  const auto tensOf = [](QChar c) -> int {
    if (c == u'十') return 10;
    if (c == u'廿') return 20;
    if (c == u'卅') return 30;
    return 0;
  };
  if (t.size() == 1) {
    if (const int d = storyDigitOf(t[0])) return d;
    if (const int tens = tensOf(t[0])) return tens;
    return std::nullopt;
  }
  if (t.size() == 2) {
    // Two characters: 廿三 gives 20 + 3 = 23, and 三十 gives 3 × 10 = 30.
    if (const int tens = tensOf(t[0]); tens && storyDigitOf(t[1])) return tens + storyDigitOf(t[1]);
    if (storyDigitOf(t[0]) && t[1] == u'十') return storyDigitOf(t[0]) * 10;
    return std::nullopt;
  }
  // Three characters must be digit, 十, digit: 二十五 gives 2 × 10 + 5 = 25.
  if (t.size() == 3 && storyDigitOf(t[0]) && t[1] == u'十' && storyDigitOf(t[2]))
    return storyDigitOf(t[0]) * 10 + storyDigitOf(t[2]);
  return std::nullopt;
}

std::optional<StoryDate> readStoryTime(QStringView text) {
  if (storyTimeUndatable(text)) return std::nullopt;
  // The era is any two or three Chinese characters other than numerals (元 may end one, as in
  // 至元, and still start the year of 崇祯元年 by backtracking).
  static const QRegularExpression kYear(
      QStringLiteral("((?:(?![一二三四五六七八九十廿卅])[\\x{4e00}-\\x{9fff}]){2,3})?(元|[0-9]{1,3}|["
                     "一二三四五六七八九十廿卅]{1,3})年"));
  static const QRegularExpression kMonth(
      QStringLiteral("(正|冬|腊|[0-9]{1,2}|[一二三四五六七八九十]{1,3})月"));
  static const QRegularExpression kDay(
      QStringLiteral("初([一二三四五六七八九十])|([廿卅][一二三四五六七八九]?)|([0-9]{1,2})日|(["
                     "一二三四五六七八九十廿卅]{1,3})日"));

  StoryDate date;
  bool haveYear = false;
  for (auto it = kYear.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QStringView num = m.capturedView(2);
    const std::optional<int> year = num == u"元" ? std::optional<int>(1) : storyNumberField(num);
    // A match whose number is unreadable or below 1 is skipped, and the next 年 in the text is
    // tried.
    if (!year || *year < 1) continue;
    date.era = m.captured(1);
    date.year = *year;
    haveYear = true;
    break;
  }
  if (!haveYear) return std::nullopt;

  qsizetype afterMonth = -1;
  for (auto it = kMonth.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QStringView num = m.capturedView(1);
    std::optional<int> month;
    if (num == u"正")
      month = 1;
    else if (num == u"冬")
      month = 11;
    else if (num == u"腊")
      month = 12;
    else
      month = storyNumberField(num);
    if (!month || *month < 1 || *month > 12) continue;
    date.month = *month;
    // The day is searched only after the end of this match, so a day-like number earlier in the
    // text is ignored.
    afterMonth = m.capturedEnd(0);
    break;
  }
  if (afterMonth < 0) return std::nullopt;

  for (auto it = kDay.globalMatch(text.mid(afterMonth)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    std::optional<int> day;
    // Group 1 is the 初 form, group 2 a bare 廿 or 卅 form, group 3 ASCII digits before 日, and group
    // 4 Chinese numerals before 日.
    if (m.hasCaptured(1))
      day = smallChineseNumeral(m.capturedView(1));
    else if (m.hasCaptured(2))
      day = smallChineseNumeral(m.capturedView(2));
    else if (m.hasCaptured(3))
      day = storyNumberField(m.capturedView(3));
    else
      day = smallChineseNumeral(m.capturedView(4));
    // A day outside 1 to 31 is skipped and the next candidate is tried.
    if (!day || *day < 1 || *day > 31) continue;
    date.day = *day;
    break;
  }
  // Year and month with no valid day still give a date, with day left at 0.
  return date;
}

int compareStoryDates(const StoryDate& a, const StoryDate& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

}  // namespace penvale::continuity
