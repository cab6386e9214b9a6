/*
 * Builds what the story map shows from the stored outline state, the document and the foreshadow
 * ledger. buildIndex runs first: it takes the book order, fills out the events with the blank card
 * members, sorts their indexes by where each sits, and counts foreshadow anchors per chapter.
 * narrativeNodes, storyNodes, heatRow, foreshadowRails and structureTodos all read that index,
 * which is a snapshot of its inputs at build time. Node lists then go through filtered and
 * boardColumns for display. Chapter snippets come from a cache keyed by chapter id and checked
 * against the chapter's character count, and the cast picker matches bible assets by title.
 */
#include "logic/outline/outline_views.h"

#include <QCollator>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <algorithm>

#include "core/text.h"
#include "store/outlinestore.h"

namespace penvale::outline {

namespace {

QString vwS(const char16_t* s) { return QString::fromUtf16(s); }

// Anything that is not an object reads as an empty object, so callers can read members without
// checking the type first.
QJsonObject vwObject(const QJsonValue& v) { return v.isObject() ? v.toObject() : QJsonObject(); }

// The chapter's stored card. Members it lacks read as blank through QJsonObject::value, so the
// blank defaults are not merged in: that merge was most of the cost of listing a big book.
QJsonObject vwCard(const QJsonObject& metas, const QString& chapterId) {
  const auto it = metas.constFind(chapterId);
  return it == metas.constEnd() ? QJsonObject() : vwObject(*it);
}

// A rank counts only when it is stored as a number; a string or null rank reads as none, and such
// nodes sort last in story order.
std::optional<double> vwRank(const QJsonObject& card) {
  const QJsonValue r = card.value(QStringLiteral("rank"));
  if (!r.isDouble()) return std::nullopt;
  return r.toDouble();
}

// U+FEFF (a byte order mark) counts as blank as well, so it never shows up in a snippet or splits
// a word.
bool vwBlank(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

// Closing tags of these blocks (and every <br>) separate words in the snippet.
bool vwBreaksText(QStringView tag) {
  // A closing slash is stripped before the name is read. The name is the run of letters and
  // digits, so "br/" and "BR" both read as "br".
  const bool closing = tag.startsWith(u'/');
  if (closing) tag = tag.mid(1);
  qsizetype n = 0;
  while (n < tag.size() && (tag[n].isLetterOrNumber())) ++n;
  const QString name = tag.first(n).toString().toLower();
  if (name == u"br") return true;
  if (!closing) return false;
  if (name == u"p" || name == u"div" || name == u"li") return true;
  return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6';
}

// The collapsed plain text, stopping once it holds more than `limit` code points (all of it
// when `limit` is negative), so a snippet never walks a whole long chapter.
QString vwPlainPrefix(const QString& html, qsizetype limit) {
  // Only these five entities are decoded. Any other '&' sequence is copied through character by
  // character.
  static const struct {
    QStringView name;
    QChar ch;
  } entities[] = {{u"&nbsp;", u' '}, {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
  QString out;
  qsizetype points = 0;
  bool gap = false;
  const qsizetype size = html.size();
  // Blank runs shrink to one space, and that space is written only before the next visible
  // character. Leading and trailing blanks are therefore dropped. A low surrogate is not counted,
  // so a surrogate pair counts as one code point.
  auto emit = [&](QChar c) {
    if (vwBlank(c)) {
      gap = true;
      return;
    }
    if (gap && !out.isEmpty()) {
      out += u' ';
      ++points;
    }
    gap = false;
    out += c;
    if (!c.isLowSurrogate()) ++points;
  };
  // The check runs before each character, so the text can pass `limit` by a character or two.
  // Callers ask for one more than they show, so vwCut can tell a cut text from one exactly
  // `length` long.
  for (qsizetype i = 0; i < size && (limit < 0 || points <= limit); ++i) {
    const QChar c = html[i];
    if (c == u'<') {
      const qsizetype end = html.indexOf(u'>', i + 1);
      // A '<' with no later '>' is not a tag and falls through to be written as text.
      if (end > i) {
        if (vwBreaksText(QStringView(html).sliced(i + 1, end - i - 1))) gap = true;
        i = end;
        continue;
      }
    } else if (c == u'&') {
      bool decoded = false;
      for (const auto& e : entities) {
        if (QStringView(html).sliced(i).startsWith(e.name)) {
          emit(e.ch);
          i += e.name.size() - 1;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    emit(c);
  }
  return out;
}

// Example: cutting a 50-point text to 46 gives its first 46 code points plus "…". A length of zero
// or less returns the text whole.
QString vwCut(const QString& plain, int length) {
  if (length <= 0 || text::codePointLength(plain) <= length) return plain;
  return text::leftCodePoints(plain, length) + u'…';
}

// "第12章 夜雨" reads "夜雨": the tool tip prints the number itself.
QString vwBareTitle(const QString& title) {
  // "第12章 夜雨" and "第三回：风起" lose their prefixes. "第章" (no numeral) and "第十二" (no unit) come back
  // only trimmed.
  static const QString numerals = vwS(u"0123456789０１２３４５６７８９〇零一二三四五六七八九十百千万两");
  static const QString units = vwS(u"章回节话集");
  static const QString separators = vwS(u":：、.．·-—");
  QString t = title.trimmed();
  if (!t.startsWith(u'第')) return t;
  qsizetype i = 1;
  while (i < t.size() && numerals.contains(t[i])) ++i;
  if (i == 1 || i >= t.size() || !units.contains(t[i])) return t;
  ++i;
  while (i < t.size() && (t[i].isSpace() || separators.contains(t[i]))) ++i;
  return t.mid(i).trimmed();
}

QCollator vwCollator() {
  QCollator c(QLocale(QLocale::Chinese, QLocale::China));
  return c;
}

// Strings the Chinese collator ranks as equal fall back to plain comparison, so the order is
// strict and does not change from run to run.
QStringList vwSorted(const QSet<QString>& words) {
  QStringList out(words.begin(), words.end());
  const QCollator coll = vwCollator();
  std::sort(out.begin(), out.end(), [&](const QString& a, const QString& b) {
    const int c = coll.compare(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return out;
}

template <typename F>
void vwEachNode(const QJsonObject& state, F&& f) {
  const QJsonObject metas = vwObject(state.value(QStringLiteral("metas")));
  for (auto it = metas.begin(); it != metas.end(); ++it) f(vwObject(it.value()));
  for (const QJsonValue& e : state.value(QStringLiteral("events")).toArray()) f(vwObject(e));
}

// The events over the blank card members. A stored state has been normalised already, so an
// event that carries every blank member is taken as it is instead of being rebuilt.
QList<QJsonObject> vwEvents(const QJsonObject& state) {
  const QJsonObject blank = OutlineStore::blankCard();
  const QJsonArray stored = state.value(QStringLiteral("events")).toArray();
  QList<QJsonObject> out;
  out.reserve(stored.size());
  // Entries that are not objects are skipped, so an index into the returned list may differ from
  // the position in the stored array.
  for (const QJsonValue& item : stored) {
    if (!item.isObject()) continue;
    const QJsonObject own = item.toObject();
    bool complete = true;
    for (auto it = blank.begin(); complete && it != blank.end(); ++it) complete = own.contains(it.key());
    if (complete) {
      out.append(own);
      continue;
    }
    QJsonObject event = blank;
    for (auto it = own.begin(); it != own.end(); ++it) event.insert(it.key(), it.value());
    out.append(event);
  }
  return out;
}

QString vwFsTitle(const bible::Foreshadow& fs) {
  const QString t = fs.title.trimmed();
  return t.isEmpty() ? vwS(u"未命名伏笔") : t;
}

}  // namespace

// --- index

QString FsBadge::text() const {
  // Counts of zero are left out, e.g. 2 plants and 1 payoff give "埋 2 · 收 1".
  QStringList parts;
  if (plants > 0) parts << vwS(u"埋 %1").arg(plants);
  if (hints > 0) parts << vwS(u"提 %1").arg(hints);
  if (payoffs > 0) parts << vwS(u"收 %1").arg(payoffs);
  return parts.join(vwS(u" · "));
}

OutlineIndex buildIndex(const QJsonObject& state, const WorkDoc& doc,
                        const QList<bible::Foreshadow>& ledger) {
  OutlineIndex ix;
  ix.order = bookOrder(doc);
  ix.events = vwEvents(state);
  // Each event goes into exactly one bucket. With no anchor it goes to the start of its volume.
  // With an anchor that is in the book and in its own volume it goes after that chapter. Any other
  // event is unplaced at the end of its volume.
  for (int i = 0; i < ix.events.size(); ++i) {
    const QJsonObject& ev = ix.events[i];
    const QString volumeId = ev.value(QStringLiteral("volumeId")).toString();
    const QString after = ev.value(QStringLiteral("after")).toString();
    ++ix.eventsPerVolume[volumeId];
    if (lacksDelta(ev)) ++ix.eventsWithoutDelta;
    if (after.isEmpty()) {
      ix.atVolumeStart[volumeId].append(i);
      continue;
    }
    const BookOrder::Entry* anchor = ix.order.find(after);
    if (anchor && anchor->volumeId == volumeId)
      ix.afterChapter[after].append(i);
    else
      ix.unplaced[volumeId].append(i);
  }

  auto count = [&](const std::optional<TextAnchor>& a, int FsBadge::*field, const char16_t* mark,
                   const QString& title) {
    // Anchors on chapters missing from the book order, such as temporary or deleted chapters, are
    // not counted.
    if (!a || !ix.order.byId.contains(a->chapterId)) return;
    FsBadge& b = ix.badges[a->chapterId];
    ++(b.*field);
    b.tip << vwS(mark) + title;
  };
  for (const bible::Foreshadow& fs : ledger) {
    const QString title = vwFsTitle(fs);
    count(fs.plant, &FsBadge::plants, u"埋：", title);
    for (const TextAnchor& h : fs.hints) count(h, &FsBadge::hints, u"提：", title);
    count(fs.payoff, &FsBadge::payoffs, u"收：", title);
  }
  return ix;
}

// --- snippets

QString snippetText(const QString& html, int length) {
  // A non-positive length turns off both the limit and the cut, so the whole collapsed text comes
  // back.
  return vwCut(vwPlainPrefix(html, length > 0 ? length + 1 : -1), length);
}

QString SnippetCache::snippet(const Chapter& chapter, int length) {
  const auto it = cache_.find(chapter.id);
  // An entry stays valid only while the chapter's character count is unchanged. An edit that keeps
  // the count the same would still be served the old text.
  if (it != cache_.end() && it->chars == chapter.chars) {
    // The stored prefix answers any length up to the longest asked, and every length when it
    // holds the whole text.
    const bool whole = it->length < 0 || text::codePointLength(it->plain) <= it->length;
    if (whole || (length > 0 && length <= it->length)) return vwCut(it->plain, length);
  }
  // When a new chapter arrives and the cache is full, the whole cache is cleared rather than
  // evicting one entry.
  if (it == cache_.end() && cache_.size() >= capacity_) cache_.clear();
  const bool existed = cache_.contains(chapter.id);
  Entry& e = cache_[chapter.id];
  // Keep the longest length asked of this chapter, so alternating lengths do not re-parse.
  const int keep = length <= 0 || (existed && e.length < 0) ? -1 : qMax(length, existed ? e.length : 0);
  e.chars = chapter.chars;
  e.length = keep;
  e.plain = vwPlainPrefix(chapter.content, keep < 0 ? -1 : keep + 1);
  ++parses_;
  return vwCut(e.plain, length);
}

void SnippetCache::reserveFor(int chapters) {
  // About a quarter of headroom over the chapter count, e.g. 400 chapters give a capacity of 500
  // and an initial reservation of 416.
  capacity_ = qMax(kMinSnippetCapacity, chapters + chapters / 4);
  cache_.reserve(qMin(capacity_, chapters + 16));
}

// --- filters

bool NodeFilter::passes(const QJsonObject& node) const {
  // An empty pov or tag places no condition. Stored values are trimmed before the exact
  // comparison.
  if (!pov.isEmpty() && node.value(QStringLiteral("pov")).toString().trimmed() != pov) return false;
  if (!tag.isEmpty()) {
    const QJsonArray tags = node.value(QStringLiteral("tags")).toArray();
    bool found = false;
    for (const QJsonValue& t : tags) found = found || t.toString().trimmed() == tag;
    if (!found) return false;
  }
  return true;
}

QStringList povOptions(const QJsonObject& state) {
  QSet<QString> words;
  vwEachNode(state, [&](const QJsonObject& node) {
    const QString p = node.value(QStringLiteral("pov")).toString().trimmed();
    if (!p.isEmpty()) words.insert(p);
  });
  return vwSorted(words);
}

QStringList tagOptions(const QJsonObject& state) {
  QSet<QString> words;
  vwEachNode(state, [&](const QJsonObject& node) {
    for (const QJsonValue& t : node.value(QStringLiteral("tags")).toArray()) {
      const QString w = t.toString().trimmed();
      if (!w.isEmpty()) words.insert(w);
    }
  });
  return vwSorted(words);
}

// --- nodes

namespace {

Node vwEventNode(const OutlineIndex& index, int i, bool unplaced) {
  Node n;
  n.isEvent = true;
  n.card = index.events[i];
  n.id = n.card.value(QStringLiteral("id")).toString();
  n.volumeId = n.card.value(QStringLiteral("volumeId")).toString();
  n.title = n.card.value(QStringLiteral("title")).toString();
  n.unplaced = unplaced;
  n.rank = vwRank(n.card);
  return n;
}

Node vwChapterNode(const Chapter& ch, const QString& volumeId, const OutlineIndex& index,
                   const QJsonObject& metas) {
  Node n;
  n.id = ch.id;
  n.volumeId = volumeId;
  n.title = ch.title;
  n.chars = ch.chars;
  // The displayed number is 1-based over the book, matching the tip text built in heatRow.
  if (const BookOrder::Entry* e = index.order.find(ch.id)) n.number = e->index + 1;
  // The card may be empty when the chapter has none stored yet.
  n.card = vwCard(metas, ch.id);
  n.rank = vwRank(n.card);
  return n;
}

}  // namespace

// Narrative order: per volume, the events at its start, then each non-temporary chapter followed
// by the events anchored after it, then the unplaced events. The volume title sits on its first
// chapter node, so events at a volume's start come before the label, and a volume with no such
// chapter gets none.
QList<Node> narrativeNodes(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index) {
  const QJsonObject metas = vwObject(state.value(QStringLiteral("metas")));
  QList<Node> out;
  out.reserve(index.order.chapters.size() + index.events.size());
  for (const Volume& vol : doc.volumes) {
    for (int i : index.atVolumeStart.value(vol.id)) out << vwEventNode(index, i, false);
    bool labelled = false;
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      out << vwChapterNode(ch, vol.id, index, metas);
      if (!labelled) out.last().groupLabel = vol.title;
      labelled = true;
      for (int i : index.afterChapter.value(ch.id)) out << vwEventNode(index, i, false);
    }
    for (int i : index.unplaced.value(vol.id)) out << vwEventNode(index, i, true);
  }
  return out;
}

QList<Node> storyNodes(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index) {
  const QJsonObject metas = vwObject(state.value(QStringLiteral("metas")));
  QSet<int> unplaced;
  // Gathers the unplaced event indexes of all volumes, so story order can still mark those events.
  for (const QList<int>& list : index.unplaced) unplaced.unite(QSet<int>(list.begin(), list.end()));
  QList<Node> out;
  out.reserve(index.order.chapters.size() + index.events.size());
  for (const Volume& vol : doc.volumes)
    for (const Chapter& ch : vol.chapters)
      if (!ch.temporary) out << vwChapterNode(ch, vol.id, index, metas);
  for (int i = 0; i < index.events.size(); ++i) out << vwEventNode(index, i, unplaced.contains(i));
  // A stable sort by rank. Nodes without a rank go last in book order, with events in creation
  // order after the chapters. Nodes with equal ranks also keep that order.
  std::stable_sort(out.begin(), out.end(), [](const Node& a, const Node& b) {
    if (!a.rank || !b.rank) return a.rank.has_value() && !b.rank.has_value();
    return *a.rank < *b.rank;
  });
  return out;
}

QList<Node> filtered(const QList<Node>& nodes, const NodeFilter& filter) {
  if (!filter.active()) return nodes;
  QList<Node> out;
  // A volume's label moves to its first node that passes, so a filtered list keeps its groups.
  QString label, labelVolume;
  for (const Node& n : nodes) {
    if (!n.groupLabel.isEmpty()) {
      label = n.groupLabel;
      labelVolume = n.volumeId;
    }
    if (!filter.passes(n.card)) continue;
    out << n;
    out.last().groupLabel.clear();
    // The label is handed only to a node of the same volume. If none of that volume's nodes pass,
    // the label is dropped when the next volume's label replaces it.
    if (!label.isEmpty() && n.volumeId == labelVolume) {
      out.last().groupLabel = label;
      label.clear();
    }
  }
  return out;
}

QString yearRangeHint(const QList<Node>& nodes) {
  std::optional<int> first, last;
  for (const Node& n : nodes) {
    const std::optional<int> y = boundYear(n.card);
    if (!y) continue;
    // Example: bound years 1644, 1630 and 1635 give " · 故事时间 1630 年 → 1644 年". A single distinct
    // year prints without the arrow.
    first = first ? qMin(*first, *y) : *y;
    last = last ? qMax(*last, *y) : *y;
  }
  if (!first) return {};
  if (*first == *last) return vwS(u" · 故事时间 %1 年").arg(*first);
  return vwS(u" · 故事时间 %1 年 → %2 年").arg(*first).arg(*last);
}

NarrativeDrop narrativeDrop(const Node& dragged, const Node& target) {
  NarrativeDrop d;
  // A default result means no drop. That covers dropping onto an event, onto the node itself, or a
  // chapter dropped into another volume.
  if (target.isEvent || dragged.id == target.id) return d;
  if (dragged.isEvent) {
    // An event dropped on a chapter is re-anchored after that chapter, in the target chapter's
    // volume.
    d.kind = NarrativeDrop::Anchor;
  } else if (dragged.volumeId == target.volumeId) {
    d.kind = NarrativeDrop::Reorder;
  } else {
    return d;
  }
  d.volumeId = target.volumeId;
  d.fromId = dragged.id;
  d.toId = target.id;
  return d;
}

QList<QList<Node>> boardColumns(const QList<Node>& nodes) {
  QList<QList<Node>> cols(kStatusCount);
  // Five columns in status order. An unknown status goes to the first column through statusColumn.
  for (const Node& n : nodes) cols[statusColumn(n.card.value(QStringLiteral("status")).toString())] << n;
  return cols;
}

// --- structure

QString heatLevelLabel(int level) {
  switch (level) {
    case 0:
      return vwS(u"空章");
    case 1:
      return vwS(u"< 800 字（偏薄）");
    case 2:
      return vwS(u"800–2,000 字");
    case 3:
      return vwS(u"2,000–4,000 字");
    default:
      return vwS(u"> 4,000 字（偏厚）");
  }
}

int heatLevel(qint64 chars) {
  // Example: 1,500 characters are level 2 ("800–2,000 字"). Zero or a negative count is an empty
  // chapter.
  if (chars <= 0) return 0;
  if (chars < 800) return 1;
  if (chars < 2000) return 2;
  if (chars < 4000) return 3;
  return 4;
}

QList<HeatCell> heatRow(const Volume& volume, const OutlineIndex& index, const QString& unit) {
  QList<HeatCell> row;
  for (const Chapter& ch : volume.chapters) {
    if (ch.temporary) continue;
    HeatCell c;
    c.chapterId = ch.id;
    if (const BookOrder::Entry* e = index.order.find(ch.id)) c.number = e->index + 1;
    c.chars = qMax<qint64>(0, ch.chars);
    c.level = heatLevel(c.chars);
    // Width in thousands of characters, capped at 6,000 and floored at 0.5. For example 300 gives
    // 0.5, 2,500 gives 2.5 and 9,000 gives 6.0.
    c.width = qMax(0.5, double(qMin<qint64>(c.chars, 6000)) / 1000.0);
    const QString bare = vwBareTitle(ch.title);
    c.tip = vwS(u"第%1%2").arg(c.number).arg(unit) + (bare.isEmpty() ? QString() : u' ' + bare) + u'\n' +
            vwS(u"%1 字").arg(c.chars);
    if (c.chars == 0) {
      c.tip += vwS(u" · 没写正文");
    } else {
      // The foreshadow counts appear only on chapters that have text, e.g. "第12章 夜雨\n2500 字 · 本章 埋
      // 1".
      const FsBadge badge = index.badges.value(ch.id);
      if (!badge.empty()) c.tip += vwS(u" · 本章 ") + badge.text();
    }
    row << c;
  }
  return row;
}

QList<Rail> foreshadowRails(const QList<bible::Foreshadow>& ledger, const OutlineIndex& index,
                            const QString& unit) {
  const int count = int(index.order.chapters.size());
  auto numberOf = [&](const std::optional<TextAnchor>& a) -> std::optional<int> {
    if (!a) return std::nullopt;
    const BookOrder::Entry* e = index.order.find(a->chapterId);
    if (!e) return std::nullopt;
    return e->index + 1;
  };
  auto label = [&](std::optional<int> no, const char16_t* none) {
    return no ? vwS(u"第%1%2").arg(*no).arg(unit) : vwS(none);
  };
  QList<Rail> rails;
  for (const bible::Foreshadow& fs : ledger) {
    Rail r;
    r.plantNo = numberOf(fs.plant);
    r.payoffNo = numberOf(fs.payoff);
    // A foreshadow with neither end in the book gets no rail. Because of this, count is positive
    // whenever a position below is computed.
    if (!r.plantNo && !r.payoffNo) continue;
    r.fsId = fs.id;
    r.title = fs.title.trimmed().isEmpty() ? vwS(u"（无题伏笔）") : fs.title.trimmed();
    // Position as a percentage of the book. In a 100-chapter book, chapter 1 is at 0 and chapter
    // 51 is at 50.
    if (r.plantNo) r.plantPos = double(*r.plantNo - 1) / count * 100.0;
    if (r.payoffNo) r.payoffPos = double(*r.payoffNo - 1) / count * 100.0;
    r.span = r.plantNo && r.payoffNo ? *r.payoffNo - *r.plantNo : 0;
    const QString plan = fs.planPayoff.trimmed();
    // Only a paid-off foreshadow can be Far or Paid. Far needs a span above kFarSpan, and the span
    // is 0 when the plant is not in the book.
    if (r.payoffNo && r.span > kFarSpan) {
      r.kind = Rail::Far;
      r.tag = vwS(u"跨度 %1 章").arg(r.span);
    } else if (r.payoffNo) {
      r.kind = Rail::Paid;
      r.tag = vwS(u"已收 · 跨 %1 章").arg(r.span);
    } else if (!plan.isEmpty()) {
      r.kind = Rail::Planned;
      r.tag = vwS(u"待收 · 计划在") + plan;
    } else {
      r.kind = Rail::Bare;
      r.tag = vwS(u"没写回收计划");
    }
    r.labels = label(r.plantNo, u"未埋") + vwS(u" → ") + label(r.payoffNo, u"未收");
    // Opening goes to the plant chapter when it is in the book, else to the payoff chapter.
    r.openChapterId = r.plantNo ? fs.plant->chapterId : fs.payoff->chapterId;
    rails << r;
  }
  std::stable_sort(rails.begin(), rails.end(), [](const Rail& a, const Rail& b) {
    // Sorted by plant chapter. Rails without a plant go last and keep the ledger order.
    if (!a.plantNo || !b.plantNo) return a.plantNo.has_value() && !b.plantNo.has_value();
    return *a.plantNo < *b.plantNo;
  });
  return rails;
}

QList<TodoGroup> structureTodos(const QJsonObject& state, const WorkDoc& doc, const OutlineIndex& index,
                                const QList<bible::Foreshadow>& ledger,
                                const std::function<std::optional<QString>(const QString&)>& plainText) {
  Q_UNUSED(doc);
  constexpr int kCap = 15;
  constexpr int kLongOpen = 30;
  const int count = int(index.order.chapters.size());
  const QList<Rail> rails = foreshadowRails(ledger, index, QStringLiteral("章"));

  TodoGroup far{vwS(u"伏笔跨度超过 %1 章").arg(kFarSpan), true, {}, 0};
  TodoGroup bare{vwS(u"埋了，但没写回收计划"), true, {}, 0};
  TodoGroup longOpen{vwS(u"埋了很久还没收（离末章已超 %1 章）").arg(kLongOpen), false, {}, 0};
  for (const Rail& r : rails) {
    if (r.kind == Rail::Far)
      far.items << TodoItem{r.openChapterId, vwS(u"%1 · 跨 %2 章").arg(r.title).arg(r.span)};
    if (r.kind == Rail::Bare && r.plantNo) bare.items << TodoItem{r.openChapterId, r.title};
    // Example: in a 100-chapter book, a planned foreshadow planted in chapter 60 has gone 40
    // chapters, above 30, so it is listed.
    if (r.kind == Rail::Planned && r.plantNo && count - *r.plantNo > kLongOpen)
      longOpen.items << TodoItem{r.openChapterId,
                                 vwS(u"%1 · 已过 %2 章").arg(r.title).arg(count - *r.plantNo)};
  }

  TodoGroup empty{vwS(u"还没写正文的章"), false, {}, 0};
  TodoGroup thin{vwS(u"偏薄（不足 800 字）"), false, {}, 0};
  TodoGroup thick{vwS(u"偏厚（4000 字以上）"), false, {}, 0};
  // Only the chapter-length groups go through this cap. Past fifteen items the rest are only
  // counted in `more`. The foreshadow groups are listed in full.
  auto add = [&](TodoGroup& g, const TodoItem& item) {
    if (g.items.size() < kCap)
      g.items << item;
    else
      ++g.more;
  };
  for (const BookOrder::Entry& e : index.order.chapters) {
    if (e.chars <= 0)
      add(empty, {e.id, e.title});
    else if (e.chars < 800)
      add(thin, {e.id, vwS(u"%1 · %2 字").arg(e.title).arg(e.chars)});
    else if (e.chars >= 4000)
      add(thick, {e.id, vwS(u"%1 · %2 字").arg(e.title).arg(e.chars)});
  }

  // Only the first fifteen are listed, so the chapter texts past them are never read.
  TodoGroup years{vwS(u"正文年份跟故事时间对不上"), true, {}, 0};
  const QJsonObject metas = vwObject(state.value(QStringLiteral("metas")));
  for (const BookOrder::Entry& e : index.order.chapters) {
    if (years.items.size() >= kCap || !plainText) break;
    // Chapters without a stored card, without a bound year or without readable text are skipped
    // before any text is scanned.
    if (!metas.contains(e.id)) continue;
    const std::optional<int> year = boundYear(vwCard(metas, e.id));
    if (!year) continue;
    const std::optional<QString> plain = plainText(e.id);
    if (!plain) continue;
    const QList<ReignMention> off = yearMismatches(*plain, *year);
    if (off.isEmpty()) continue;
    QStringList shown;
    // At most two mentions are shown. They are the largest mismatches, since yearMismatches sorts
    // by difference.
    for (int i = 0; i < qMin(2, int(off.size())); ++i) shown << off[i].text;
    years.items << TodoItem{e.id,
                            vwS(u"%1 · 写的是 %2，这章绑 %3 年").arg(e.title, shown.join(u'、')).arg(*year)};
  }

  QList<TodoGroup> out;
  // Groups appear in this fixed order, and empty groups are left out.
  for (TodoGroup* g : {&far, &bare, &longOpen, &empty, &thin, &thick, &years})
    if (!g->items.isEmpty()) out << *g;
  return out;
}

// --- cast picker

namespace {

QString vwKindLabel(bible::AssetKind kind) {
  switch (kind) {
    case bible::AssetKind::Character:
      return vwS(u"人物");
    case bible::AssetKind::Setting:
      return vwS(u"设定·道具");
    case bible::AssetKind::Outline:
      return vwS(u"大纲");
    case bible::AssetKind::Idea:
      return vwS(u"灵感");
  }
  return {};
}

}  // namespace

QList<CastOption> castMatches(const QList<bible::Asset>& assets, const QString& text) {
  constexpr int kMax = 80;
  const QString needle = text.trimmed();
  QList<CastOption> characters, others;
  for (const bible::Asset& a : assets) {
    // An empty needle matches every asset. Otherwise the title must contain the trimmed text,
    // ignoring case.
    if (!needle.isEmpty() && !a.title.contains(needle, Qt::CaseInsensitive)) continue;
    CastOption o{a.id, a.title, vwKindLabel(a.kind)};
    (a.kind == bible::AssetKind::Character ? characters : others) << o;
    // Once 80 characters are found, nothing else could survive the final cut, so the scan stops.
    if (characters.size() >= kMax) break;
  }
  // Characters come first, then the other kinds, each in asset order, trimmed to 80 in all.
  characters << others;
  return characters.mid(0, kMax);
}

QString castTip(const QList<bible::Asset>& assets) {
  if (assets.isEmpty()) return vwS(u"可选：暂无资料卡");
  QStringList parts;
  for (bible::AssetKind k : {bible::AssetKind::Character, bible::AssetKind::Setting,
                             bible::AssetKind::Outline, bible::AssetKind::Idea}) {
    const auto n =
        std::count_if(assets.begin(), assets.end(), [&](const bible::Asset& a) { return a.kind == k; });
    // Kinds appear in a fixed order, each with its count appended right after its label, and kinds
    // with no assets are left out.
    if (n > 0) parts << bible::labelOf(k) + QString::number(n);
  }
  return vwS(u"可选：") + parts.join(vwS(u" / "));
}

}  // namespace penvale::outline
