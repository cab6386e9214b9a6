#pragma once
// Chapter and volume numbering: the number a title carries, the style a work writes its
// numbers in, and the titles given to new chapters and volumes.
#include <QString>
#include <QStringView>
#include <optional>

namespace penvale {
struct WorkDoc;
}

namespace penvale::numbering {

enum class Style { Digits, Chinese };

struct TitleNumber {
  int value = 0;
  Style style = Style::Digits;
  bool operator==(const TitleNumber&) const = default;
};

/// "集" for a script, "章" for a novel.
QString unitWord(bool script);
/// "一集" for a script, "章节" for a novel.
QString newItemWord(bool script);

/// A Chinese numeral of 零〇一二两三…九 and 十百千; nullopt for any other character or an
/// empty text. The value is not range-checked.
std::optional<qint64> parseChineseNumeral(QStringView text);

/// The number of the first "第…章/回/节/话/集" in the title, when it counts as one.
std::optional<TitleNumber> titleNumber(QStringView title);

/// Chinese numeral of n ≥ 0. Above 9999 the digits are used, since no title numeral
/// beyond that is read back.
QString chineseNumeral(int n);

/// Chinese when more titles carry Chinese numbers than digit numbers.
Style numberingStyle(const WorkDoc& doc);

/// Highest title number in the work plus one, else the fallback (at least 1).
int nextChapterNumber(const WorkDoc& doc, int fallback);

/// "第 {n} 集" for a script, "第{n}章" for a novel, n in the given style.
QString chapterTitle(int n, Style style, bool script);

}  // namespace penvale::numbering
