/*
 * Turns reign-year labels into Western years from a table of two-character reign titles and their
 * first years. forEachStoryHit scans each 年, steps back over up to four numeral characters and
 * looks for a reign title in the two characters before them; yearMentions, yearDrifts and
 * firstStoryYear all work from these hits. The year is first year + number − 1, so 元年 is the first
 * year itself.
 */
#include "logic/continuity/story_years.h"

#include <QHash>
#include <algorithm>
#include <cstdlib>

namespace penvale::continuity {

namespace {

struct StoryReign {
  const char16_t* name;
  int first;
};
// Only the first two characters of a name are compared, and every title here is two characters
// long.
constexpr StoryReign kStoryReigns[] = {
    {u"洪武", 1368}, {u"建文", 1399}, {u"永乐", 1403}, {u"洪熙", 1425}, {u"宣德", 1426}, {u"正统", 1436},
    {u"景泰", 1450}, {u"天顺", 1457}, {u"成化", 1465}, {u"弘治", 1488}, {u"正德", 1506}, {u"嘉靖", 1522},
    {u"隆庆", 1567}, {u"万历", 1573}, {u"泰昌", 1620}, {u"天启", 1621}, {u"崇祯", 1628}, {u"顺治", 1644},
    {u"康熙", 1662}, {u"雍正", 1723}, {u"乾隆", 1736}, {u"天命", 1616}, {u"天聪", 1627}, {u"崇德", 1636}};

constexpr qsizetype kStoryYearMaxDigits = 4;

bool isStoryAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// 元 belongs here: the first year of a reign is written 元年, never 一年.
bool isStoryYearNumeral(QChar c) {
  return isStoryAsciiDigit(c) || QStringView(u"〇零一二三四五六七八九十百元").contains(c);
}

/// The value of a 1–4 character year number, or none when unreadable or below 1.
std::optional<int> storyYearNumber(QStringView digits) {
  if (digits.isEmpty() || digits.size() > kStoryYearMaxDigits) return std::nullopt;
  // ASCII-only input is parsed as decimal, so 0 or 00 yields none.
  if (std::all_of(digits.begin(), digits.end(), isStoryAsciiDigit)) {
    const int v = digits.toInt();
    return v >= 1 ? std::optional<int>(v) : std::nullopt;
  }
  static constexpr QStringView kOnes = u"零一二三四五六七八九";
  int sum = 0;
  int pending = -1;  // none
  for (QChar c : digits) {
    if (c == u'百' || c == u'十') {
      // 十 or 百 multiplies the pending digit, or 1 when there is none, and adds it: 三百二十五 gives 300
      // + 20 + 5 = 325, and 十五 gives 10 + 5 = 15.
      sum += (pending < 0 ? 1 : pending) * (c == u'百' ? 100 : 10);
      pending = -1;
    } else if (c == u'元') {
      pending = 1;
    } else if (c == u'〇') {
      pending = 0;
    } else if (const qsizetype d = kOnes.indexOf(c); d >= 0) {
      pending = int(d);
    } else {
      return std::nullopt;
    }
  }
  // A last digit with no multiplier is added as units; 元 alone gives 1, while 零 alone gives 0 and
  // so none.
  const int v = sum + std::max(pending, 0);
  return v >= 1 ? std::optional<int>(v) : std::nullopt;
}

struct StoryHit {
  qsizetype start = 0;
  qsizetype end = 0;  // after 年
  std::optional<int> year;
};

/// Reign-year mentions in text order, found from each 年 backwards: 年 is rare in prose and no
/// reign title ends in a numeral, so one pass over the text finds them all.
template <typename Visit>
void forEachStoryHit(QStringView text, Visit visit) {
  // The search starts at index 3 because a hit needs two title characters and at least one numeral
  // before 年.
  for (qsizetype nian = text.indexOf(u'年', 3); nian >= 0; nian = text.indexOf(u'年', nian + 1)) {
    qsizetype from = nian;
    while (from > 0 && nian - from < kStoryYearMaxDigits && isStoryYearNumeral(text[from - 1])) --from;
    // Without any numeral, or with fewer than two characters before the numerals, no reign title
    // can precede this 年.
    if (from == nian || from < 2) continue;
    const int first = reignFirstYearAt(text, from - 2);
    if (!first) continue;
    const auto n = storyYearNumber(text.mid(from, nian - from));
    // The hit spans from the title through 年. An unreadable number still makes a hit with no year,
    // and a false return from visit stops the scan.
    if (!visit(StoryHit{from - 2, nian + 1, n ? std::optional<int>(first + *n - 1) : std::nullopt})) return;
  }
}

}  // namespace

int reignFirstYearAt(QStringView text, qsizetype i) {
  if (i < 0 || i + 1 >= text.size()) return 0;
  const char16_t a = text[i].unicode();
  const char16_t b = text[i + 1].unicode();
  for (const StoryReign& r : kStoryReigns) {
    if (r.name[0] == a && r.name[1] == b) return r.first;
  }
  return 0;
}

std::optional<int> storyYearOf(QStringView label) {
  label = label.trimmed();
  if (label.size() < 2) return std::nullopt;
  const int first = reignFirstYearAt(label, 0);
  if (!first) return std::nullopt;
  // A bare title gives its first year; 崇祯三年 gives 1628 + 3 − 1 = 1630.
  if (label.size() == 2) return first;
  if (!label.endsWith(u'年')) return std::nullopt;
  const auto n = storyYearNumber(label.mid(2, label.size() - 3));
  if (!n) return std::nullopt;
  return first + *n - 1;
}

QList<YearMention> yearMentions(QStringView text) {
  QList<YearMention> out;
  QHash<QString, qsizetype> index;
  // index maps each label to its slot in out, so a repeated label only raises that slot's count.
  forEachStoryHit(text, [&](const StoryHit& h) {
    const QString label = text.mid(h.start, h.end - h.start).toString();
    const auto it = index.constFind(label);
    if (it != index.cend()) {
      ++out[*it].count;
    } else {
      index.insert(label, out.size());
      out.append({label, h.year, 1});
    }
    return true;
  });
  // The sort is stable, so labels with equal count and year stay in order of first appearance.
  std::stable_sort(out.begin(), out.end(), [](const YearMention& a, const YearMention& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.year.has_value() != b.year.has_value()) return a.year.has_value();
    return a.year.value_or(0) < b.year.value_or(0);
  });
  return out;
}

QList<YearDrift> yearDrifts(QStringView text, int bound, int tolerance) {
  QList<YearDrift> out;
  if (bound <= 0) return out;
  for (const YearMention& m : yearMentions(text)) {
    if (!m.year) continue;
    // With bound 1630 and tolerance 2, 崇祯元年 (1628) has diff 2 and is not reported, while a year of
    // 1627 would give 3 and be reported.
    const int diff = std::abs(*m.year - bound);
    if (diff > tolerance) out.append({m.label, *m.year, bound, diff});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const YearDrift& a, const YearDrift& b) { return a.diff > b.diff; });
  return out;
}

std::optional<int> firstStoryYear(QStringView text) {
  std::optional<int> year;
  forEachStoryHit(text, [&](const StoryHit& h) {
    year = h.year;
    // Returning false once a year has been read stops the scan; hits with unreadable numbers let
    // it go on.
    return !year.has_value();
  });
  if (year) return year;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Only a digit that starts a run is considered, and the run counts only when it is exactly
    // four digits followed by optional spaces and 年.
    if (!isStoryAsciiDigit(text[i]) || (i > 0 && isStoryAsciiDigit(text[i - 1]))) continue;
    qsizetype j = i;
    while (j < text.size() && isStoryAsciiDigit(text[j])) ++j;
    qsizetype k = j;
    while (k < text.size() && text[k].isSpace()) ++k;
    if (j - i == 4 && k < text.size() && text[k] == u'年') {
      const int v = text.mid(i, 4).toInt();
      if (v >= 1000 && v <= 2029) return v;
    }
    i = j - 1;
  }
  return std::nullopt;
}

}  // namespace penvale::continuity
