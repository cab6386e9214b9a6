/*
 * Collects the terms the editor highlights from confirmed assets. Each title and alias is cleaned
 * of white space and quote marks, then filtered, deduplicated across all assets, sorted longest
 * first and capped. Length and stop-list membership are checked on the cleaned term, so a quoted
 * form of address is still dropped.
 */
#include "logic/bible/highlight_terms.h"

#include <QSet>
#include <algorithm>

#include "core/text.h"

namespace penvale::bible {

namespace {
namespace highlightterms {

// Forms of address and filler words: they stand for many people, so marking them says nothing.
const QSet<QString>& stopList() {
  // Built once, on first call, by an immediately invoked lambda; C++ makes this function-local
  // static initialisation thread-safe.
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const char16_t* w :
         {u"皇帝", u"皇上", u"陛下", u"殿下", u"皇爷", u"娘娘", u"王爷", u"千岁", u"公公", u"大人", u"先生",
          u"夫人", u"公子", u"小姐", u"掌柜", u"军师", u"老师", u"师父", u"师傅", u"老爷", u"相爷", u"阁老",
          u"中堂", u"将军", u"都督", u"尚书", u"侍郎", u"御史", u"太监", u"内臣", u"朕",   u"臣",   u"孤",
          u"本王", u"本官", u"奴婢", u"咱家", u"无",   u"未知", u"旁人", u"众臣"})
      s.insert(QString::fromUtf16(w));
    return s;
  }();
  return set;
}

// Drops every white-space character and every straight or curly quote anywhere in the term, not
// only at the ends, so "“李 四”" becomes "李四".
QString cleanTerm(const QString& raw) {
  QString out;
  out.reserve(raw.size());
  for (QChar c : raw) {
    if (c.isSpace() || c == u'“' || c == u'”' || c == u'"' || c == u'\'' || c == u'’' || c == u'‘') continue;
    out += c;
  }
  return out;
}

}  // namespace highlightterms
}  // namespace

QList<HighlightTerm> buildHighlightTerms(const QList<Asset>& assets) {
  QList<HighlightTerm> out;
  QSet<QString> taken;
  auto take = [&](const QString& assetId, const QString& raw) {
    const QString term = highlightterms::cleanTerm(raw);
    // Length is counted in code points, so a term of one supplementary character has length 1 and
    // is dropped.
    if (text::codePointLength(term) < 2 || taken.contains(term) || highlightterms::stopList().contains(term))
      return;
    taken.insert(term);
    out.append({assetId, term});
  };
  for (const Asset& a : assets) {
    if (a.status != Review::Confirmed) continue;
    take(a.id, a.title);
    for (const QString& alias : a.aliases) take(a.id, alias);
  }
  // Longest first, so a name that contains another is matched whole.
  std::stable_sort(out.begin(), out.end(), [](const HighlightTerm& x, const HighlightTerm& y) {
    return text::codePointLength(x.term) > text::codePointLength(y.term);
  });
  // The cap is applied after sorting, so when more than kMaxHighlightTerms survive, the shortest
  // terms are the ones cut.
  if (out.size() > kMaxHighlightTerms) out.resize(kMaxHighlightTerms);
  return out;
}

QStringList termTexts(const QList<HighlightTerm>& terms) {
  QStringList out;
  out.reserve(terms.size());
  for (const HighlightTerm& t : terms) out << t.term;
  return out;
}

}  // namespace penvale::bible
