/*
 * Reads and writes the chapter numbers in titles such as "第12章" or "第十二回", in ASCII or full-width
 * digits or in Chinese numerals. titleNumber finds the pattern, reads digits itself and Chinese
 * numerals through parseChineseNumeral. numberingStyle and nextChapterNumber run it over every
 * chapter of a WorkDoc, and chapterTitle with chineseNumeral writes new titles in the chosen
 * style. Accepted values are 1 to INT_MAX for digits and 1 to 9999 for Chinese numerals.
 */
#include "logic/workspace/numbering.h"

#include <limits>

#include "core/workdoc.h"

namespace penvale::numbering {

namespace {

// The index of each character is its value, so indexOf gives the digit directly.
const QString kChineseDigits = QStringLiteral("零一二三四五六七八九");

// Only decides how far the number run extends; whether it parses is checked later.
bool isNumberChar(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return true;
  if (u >= 0xFF10 && u <= 0xFF19) return true;  // full-width digits
  return QStringView(u"零〇一二三四五六七八九十百千两").contains(c);
}

bool isUnitChar(QChar c) { return QStringView(u"章回节话集").contains(c); }

bool isSpace(QChar c) { return c.isSpace() || c == QChar(0x3000); }

int digitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 0xFF10 && u <= 0xFF19) return u - 0xFF10;
  return -1;
}

}  // namespace

QString unitWord(bool script) { return script ? QStringLiteral("集") : QStringLiteral("章"); }
QString newItemWord(bool script) { return script ? QStringLiteral("一集") : QStringLiteral("章节"); }

std::optional<qint64> parseChineseNumeral(QStringView text) {
  if (text.isEmpty()) return std::nullopt;
  qint64 total = 0;
  int held = -1;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    int digit = -1;
    int unit = 0;
    if (u == u'零' || u == u'〇')
      digit = 0;
    else if (u == u'两')
      digit = 2;
    else if (const qsizetype i = kChineseDigits.indexOf(c); i > 0)
      digit = int(i);
    else if (u == u'十')
      unit = 10;
    else if (u == u'百')
      unit = 100;
    else if (u == u'千')
      unit = 1000;
    else
      return std::nullopt;
    if (digit >= 0) {
      held = digit;
    } else {
      // A unit multiplies the digit held before it, or 1 when none is held. Trace "一千零五十": 一 holds
      // 1, 千 adds 1000, 零 holds 0, 五 holds 5, 十 adds 50, giving 1050; "十五" gives 10 + 5.
      total += qint64(held >= 0 ? held : 1) * unit;
      held = -1;
    }
  }
  if (held >= 0) total += held;
  return total;
}

std::optional<TitleNumber> titleNumber(QStringView title) {
  // The first "第" that opens a well-formed pattern decides; a bad number there is no number.
  for (qsizetype start = 0; start < title.size(); ++start) {
    if (title[start] != u'第') continue;
    qsizetype i = start + 1;
    while (i < title.size() && isSpace(title[i])) ++i;
    const qsizetype numFrom = i;
    while (i < title.size() && isNumberChar(title[i]) && i - numFrom < 8) ++i;
    const qsizetype numTo = i;
    // A "第" with no number after it is passed over, and the search goes on to the next "第".
    if (numTo == numFrom) continue;
    while (i < title.size() && isSpace(title[i])) ++i;
    // The unit may follow after spaces, including the ideographic space: "第 12 章" gives 12.
    if (i >= title.size() || !isUnitChar(title[i])) continue;

    const QStringView num = title.sliced(numFrom, numTo - numFrom);
    bool anyDigit = false;
    bool allDigit = true;
    for (QChar c : num) {
      if (digitValue(c) >= 0)
        anyDigit = true;
      else
        allDigit = false;
    }
    if (allDigit) {
      qint64 v = 0;
      for (QChar c : num) v = v * 10 + digitValue(c);
      // A number of 0 or one beyond int is rejected and ends the search.
      if (v <= 0 || v > std::numeric_limits<int>::max()) return std::nullopt;
      return TitleNumber{int(v), Style::Digits};
    }
    // For example "第1二章" yields no number and no later "第" is tried.
    if (anyDigit) return std::nullopt;  // digits mixed with Chinese numerals
    const auto v = parseChineseNumeral(num);
    if (!v || *v < 1 || *v > 9999) return std::nullopt;
    return TitleNumber{int(*v), Style::Chinese};
  }
  return std::nullopt;
}

QString chineseNumeral(int n) {
  if (n < 0 || n > 9999) return QString::number(n);
  if (n < 10) return kChineseDigits.at(n);
  if (n < 20) return QStringLiteral("十") + (n % 10 ? QString(kChineseDigits.at(n % 10)) : QString());
  if (n < 100) {
    return kChineseDigits.at(n / 10) + QStringLiteral("十") +
           (n % 10 ? QString(kChineseDigits.at(n % 10)) : QString());
  }
  const int big = n < 1000 ? 100 : 1000;
  const QString unit = n < 1000 ? QStringLiteral("百") : QStringLiteral("千");
  const int rest = n % big;
  QString out = kChineseDigits.at(n / big) + unit;
  if (rest == 0) return out;
  // A gap of a whole place is read as 零 (一千零五十). After 零 the teens need their 一:
  // "零十" would read back as zero tens.
  if (rest < big / 10) {
    // Traces: 1050 has rest 50 < 100, giving 一千零五十; 1015 gives 一千零一十五; 305 gives 三百零五.
    return out + u'零' + (rest >= 10 && rest < 20 ? QStringLiteral("一") : QString()) + chineseNumeral(rest);
  }
  return out + chineseNumeral(rest);
}

Style numberingStyle(const WorkDoc& doc) {
  int digits = 0;
  int chinese = 0;
  for (const Volume& v : doc.volumes) {
    for (const Chapter& c : v.chapters) {
      if (const auto n = titleNumber(c.title)) ++(n->style == Style::Chinese ? chinese : digits);
    }
  }
  // A tie, including a work with no numbered titles, gives Digits.
  return chinese > digits ? Style::Chinese : Style::Digits;
}

int nextChapterNumber(const WorkDoc& doc, int fallback) {
  int best = 0;
  for (const Volume& v : doc.volumes) {
    for (const Chapter& c : v.chapters) {
      if (const auto n = titleNumber(c.title)) best = std::max(best, n->value);
    }
  }
  // At INT_MAX the value is returned unchanged so the +1 cannot overflow.
  if (best > 0) return best == std::numeric_limits<int>::max() ? best : best + 1;
  return std::max(1, fallback);
}

QString chapterTitle(int n, Style style, bool script) {
  const QString num = style == Style::Chinese ? chineseNumeral(n) : QString::number(n);
  return script ? QStringLiteral("第 %1 集").arg(num) : QStringLiteral("第%1章").arg(num);
}

}  // namespace penvale::numbering
