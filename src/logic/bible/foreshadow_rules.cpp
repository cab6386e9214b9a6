/*
 * Computes the foreshadow ledger's rules from the work document. bookGeometry flattens the volumes
 * into one ordered chapter list with running character offsets, which the distance helpers and the
 * overdue check look up by chapter id. AnchorCheck fetches each chapter's block text on first use
 * and caches it to count quote occurrences. evaluateForeshadow combines anchor validity, planned
 * payoff points and distances into one verdict, trying its rules in a fixed order so the first
 * that matches wins. The remaining helpers format amounts, parse Chinese numerals, check payoff
 * order and list the marks the chapter editor draws.
 */
#include "logic/bible/foreshadow_rules.h"

#include <QRegularExpression>
#include <cstdlib>

#include "logic/search/block_text.h"

namespace penvale::bible {

const GeoChapter* BookGeometry::find(const QString& chapterId) const {
  const auto it = index.constFind(chapterId);
  // The pointer points into `chapters` and stays valid only while the geometry is not changed.
  return it == index.constEnd() ? nullptr : &chapters[*it];
}

BookGeometry bookGeometry(const WorkDoc& doc) {
  BookGeometry geo;
  int order = 0;
  for (int v = 0; v < doc.volumes.size(); ++v) {
    const Volume& vol = doc.volumes[v];
    for (const Chapter& ch : vol.chapters) {
      if (ch.temporary) continue;
      // order and start are taken before this chapter is counted, and temporary chapters use up
      // neither; chapters of 3000 and 2000 characters get starts 0 and 3000 and a total of 5000.
      GeoChapter g{ch.id, ch.title, vol.title, v, order++, ch.chars, geo.total};
      geo.total += ch.chars;
      geo.index.insert(ch.id, int(geo.chapters.size()));
      geo.chapters.append(g);
    }
  }
  return geo;
}

namespace {

// White space as QChar::isSpace sees it, without a table lookup for the common characters:
// everything above U+3000 (the bulk of Chinese text) is not space.
inline bool isSpace(char16_t c) {
  // U+3000 itself is not above the cut and goes to QChar::isSpace, which counts it as space.
  if (c > 0x3000) return false;
  if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0d);
  return QChar::isSpace(c);
}

}  // namespace

QString collapseSpace(QStringView text) {
  // The output is never longer than the input, so it is allocated at full size once and truncated
  // at the end.
  QString out(text.size(), Qt::Uninitialized);
  QChar* d = out.data();
  qsizetype n = 0;
  bool space = false;
  for (const QChar c : text) {
    if (isSpace(c.unicode())) {
      space = true;
      continue;
    }
    // A blank is written only between two kept characters: a leading run is dropped because n is
    // 0, and a trailing run sets space with nothing after it, so "  a \n b " becomes "a b".
    if (space && n > 0) d[n++] = u' ';
    space = false;
    d[n++] = c;
  }
  out.truncate(n);
  return out;
}

AnchorCheck::AnchorCheck(std::function<std::optional<QString>(const QString&)> blockText)
    : blockText_(std::move(blockText)) {}

AnchorCheck AnchorCheck::fromCache(search::BlockTextCache& cache, const WorkDoc& doc) {
  struct Source {
    QString content;
    bool known = true;
  };
  QHash<QString, Source> sources;
  for (const Volume& v : doc.volumes)
    for (const Chapter& c : v.chapters)
      if (!c.temporary) sources.insert(c.id, {c.content, !(c.content.isEmpty() && c.chars > 0)});
  cache.fitBook(int(sources.size()));
  // The lambda copies the sources table but holds the cache by reference, so the cache must
  // outlive the returned check.
  return AnchorCheck([&cache, sources](const QString& id) -> std::optional<QString> {
    const auto it = sources.constFind(id);
    if (it == sources.constEnd() || !it->known) return std::nullopt;
    return cache.get(id, it->content);
  });
}

const AnchorCheck::Text* AnchorCheck::textOf(const QString& chapterId) {
  auto it = texts_.find(chapterId);
  if (it == texts_.end()) {
    Text t;
    // Each chapter id is fetched once; a not-known result is cached too, and without a blockText
    // function every chapter is not known.
    if (std::optional<QString> raw = blockText_ ? blockText_(chapterId) : std::nullopt) {
      t.known = true;
      t.raw = std::move(*raw);
    }
    it = texts_.insert(chapterId, std::move(t));
  }
  return it->known ? &*it : nullptr;
}

int AnchorCheck::occurrences(const QString& chapterId, const QString& quote, int stopAt) {
  const Text* t = textOf(chapterId);
  if (!t) return -1;
  const QString needle = collapseSpace(quote);
  // A quote that is empty or all white space counts zero times, so valid() rejects it unless the
  // chapter's text is not known.
  if (needle.isEmpty()) return 0;
  // A quote without blanks matches at the same places in the text as it is and in its collapsed
  // form; only a quote with blanks needs the collapsed text, made once per chapter.
  const QString* hay = &t->raw;
  if (needle.contains(u' ')) {
    // texts_[chapterId] finds the entry textOf already inserted, and the collapsed text is stored
    // there for later quotes into the same chapter.
    Text& m = texts_[chapterId];
    if (!m.collapsed) m.collapsed = collapseSpace(m.raw);
    hay = &*m.collapsed;
  }
  int n = 0;
  // The search resumes after the end of each match, so matches do not overlap: "aa" in "aaaa"
  // counts 2.
  for (qsizetype from = 0, i; (i = hay->indexOf(needle, from)) >= 0; from = i + needle.size()) {
    if (++n >= stopAt && stopAt > 0) break;
  }
  return n;
}

bool AnchorCheck::valid(const TextAnchor& anchor, const BookGeometry& geo) {
  if (!geo.find(anchor.chapterId)) return false;
  // Counting stops at occ + 1, just enough to learn whether the 0-based occ-th match exists; occ 2
  // needs three matches.
  const int n = occurrences(anchor.chapterId, anchor.quote, anchor.occ + 1);
  // A text that is not known (n < 0) counts as valid, but a chapter missing from the geometry is
  // already invalid before any text is fetched.
  return n < 0 || n > anchor.occ;
}

qint64 charsAfter(const BookGeometry& geo, const QString& a, const QString& b) {
  const GeoChapter* ca = geo.find(a);
  const GeoChapter* cb = b.isEmpty() ? geo.last() : geo.find(b);
  if (!ca || !cb) return 0;
  // Measured from the end of a to the end of b: a 3000-character chapter at start 0 and a last
  // chapter ending at 10000 give 7000; b lying before a gives 0.
  return std::max<qint64>(0, cb->start + cb->chars - (ca->start + ca->chars));
}

int chaptersAfter(const BookGeometry& geo, const QString& a, const QString& b) {
  const GeoChapter* ca = geo.find(a);
  const GeoChapter* cb = b.isEmpty() ? geo.last() : geo.find(b);
  if (!ca || !cb) return 0;
  // "Followed by 40 more chapters" is the last order minus the plant's order.
  return std::max(0, cb->order - ca->order);
}

qint64 charSpan(const BookGeometry& geo, const QString& a, const QString& b) {
  const GeoChapter* ca = geo.find(a);
  const GeoChapter* cb = geo.find(b);
  if (!ca || !cb) return 0;
  // Absolute, so the order of a and b does not matter and the same chapter gives 0.
  return std::llabs(cb->start - ca->start);
}

QString amountText(qint64 n) {
  // 1250 gives "1.25 千字"; 5000 formats as "5.00" and loses one zero to "5.0 千字"; 123456 gives
  // "12.3 万字".
  if (n < 1000) return QStringLiteral("%1 字").arg(n);
  if (n < 10000) {
    QString s = QString::number(double(n) / 1000.0, 'f', 2);
    if (s.endsWith(u'0')) s.chop(1);
    return s + QStringLiteral(" 千字");
  }
  return QString::number(double(n) / 10000.0, 'f', 1) + QStringLiteral(" 万字");
}

int parseNumeral(QStringView text) {
  if (text.isEmpty()) return -1;
  bool digits = true;
  // All ASCII digits go to toInt, and a value too large for int gives -1.
  for (const QChar c : text) digits = digits && c >= u'0' && c <= u'9';
  if (digits) {
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : -1;
  }
  static const QString kDigits = QStringLiteral("零一二三四五六七八九");
  int sum = 0;
  int pending = -1;
  // Each digit waits in pending until a 十 or 百 multiplies it: 三百二十五 is 300, then 320, then 5 left
  // over, 325; 十五 is 10 plus 5; any other character fails the whole text.
  for (const QChar c : text) {
    if (c == u'百') {
      sum += (pending < 0 ? 1 : pending) * 100;
      pending = -1;
    } else if (c == u'十') {
      sum += (pending < 0 ? 1 : pending) * 10;
      pending = -1;
    } else if (c == u'〇') {
      pending = 0;
    } else if (c == u'两') {
      pending = 2;
    } else if (const qsizetype d = kDigits.indexOf(c); d >= 0) {
      pending = int(d);
    } else {
      return -1;
    }
  }
  return sum + std::max(pending, 0);
}

std::optional<PlanPoint> planPoint(const QString& planPayoff) {
  // The volume pattern is tried first and allows white space around the numeral; the chapter
  // pattern allows none.
  static const QRegularExpression vol(QStringLiteral("第\\s*([0-9零〇一二两三四五六七八九十百]+)\\s*卷"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression chap(QStringLiteral("第([0-9零〇一二两三四五六七八九十百]+)[章集]"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  const QString t = planPayoff.trimmed();
  if (const auto m = vol.match(t); m.hasMatch()) {
    const int n = parseNumeral(m.capturedView(1));
    if (n > 0) return PlanPoint{PlanPoint::Volume, n};
    // A volume match whose number is zero or unparsable yields none without the chapter pattern
    // being tried.
    return std::nullopt;
  }
  if (const auto m = chap.match(t); m.hasMatch()) {
    const int n = parseNumeral(m.capturedView(1));
    if (n > 0) return PlanPoint{PlanPoint::Chapter, n};
  }
  return std::nullopt;
}

Overdue overdueOf(const Foreshadow& fs, const BookGeometry& geo) {
  Overdue o;
  // Abandoned and already paid-off entries are never overdue, nor are entries without a plan point
  // or books without chapters.
  if (fs.status == FsStatus::Abandoned || fs.payoff) return o;
  const auto point = planPoint(fs.planPayoff);
  const GeoChapter* last = geo.last();
  if (!point || !last) return o;
  if (point->kind == PlanPoint::Volume) {
    // Planned volume 2 becomes overdue once the last chapter lies in volume index 2, the third
    // volume, and not while the second is still being written.
    if (last->volumeIndex + 1 > point->number) {
      o.overdue = true;
      o.where = QStringLiteral("已写到「%1」").arg(last->volumeTitle);
    }
  } else if (geo.chapters.size() >= point->number) {
    o.overdue = true;
    o.where = QStringLiteral("已写到全书第 %1 章").arg(geo.chapters.size());
  }
  return o;
}

PaceThresholds paceThresholds(const QString& pace) {
  if (pace == u"light") return {4, 20, 54};
  if (pace == u"fine") return {10, 60, 156};
  return {7, 40, 108};
}

QString colorOf(Level level) {
  switch (level) {
    case Level::Red:
      return QStringLiteral("#e0575b");
    case Level::Yellow:
      return QStringLiteral("#d8a13a");
    case Level::Green:
      return QStringLiteral("#5aa87c");
    case Level::Purple:
      return QStringLiteral("#a071d0");
    case Level::Grey:
      break;
  }
  return QStringLiteral("#7b8290");
}

// Rank follows the enum order, so Overdue sorts first and Done last.
int sortRank(Risk risk) { return int(risk); }

bool needsAction(Risk risk) {
  return risk == Risk::Overdue || risk == Risk::Danger || risk == Risk::Warn || risk == Risk::Repeat ||
         risk == Risk::Lost;
}

namespace {

Verdict make(Risk risk, Level level, const QString& label, const QString& detail, qint64 gap = 0,
             int chapters = 0) {
  return Verdict{risk, level, label, detail, gap, chapters};
}

}  // namespace

Verdict evaluateForeshadow(const Foreshadow& fs, const BookGeometry& geo, AnchorCheck& check,
                           const QString& unit, const std::optional<PaceThresholds>& pace) {
  // The rules are tried in order: abandoned, not planted, lost plant, payoff checks, overdue, then
  // distance tiers.
  if (fs.status == FsStatus::Abandoned)
    return make(Risk::Idle, Level::Grey, QStringLiteral("已放弃"), QStringLiteral("不再计入欠账"));
  const Overdue od = overdueOf(fs, geo);
  const QString point = fs.planPayoff.trimmed();
  if (!fs.plant) {
    if (od.overdue)
      return make(Risk::Overdue, Level::Red, QStringLiteral("计划点已过"),
                  QStringLiteral("计划在「%1」收，%2，这句还没落到正文里").arg(point, od.where));
    return make(Risk::Idle, Level::Grey, QStringLiteral("尚未落笔"),
                point.isEmpty() ? QStringLiteral("只在计划里，还没写进正文")
                                : QStringLiteral("计划回收：%1").arg(fs.planPayoff));
  }
  const TextAnchor& plant = *fs.plant;
  // The plant is checked before the payoff, so a lost plant wins over any payoff verdict.
  if (!check.valid(plant, geo))
    return make(Risk::Lost, Level::Purple, QStringLiteral("锚点失效"),
                QStringLiteral("埋设那句原文在章节里找不到了，可能被删改"));
  if (fs.payoff) {
    // A payoff whose chapter is gone would otherwise measure as a span of 0 ("too short").
    if (!check.valid(*fs.payoff, geo))
      return make(Risk::Lost, Level::Purple, QStringLiteral("锚点失效"),
                  QStringLiteral("回收那句原文在章节里找不到了，可能被删改"));
    const qint64 span = charSpan(geo, plant.chapterId, fs.payoff->chapterId);
    const int chapters = chaptersAfter(geo, plant.chapterId, fs.payoff->chapterId);
    // Under 1000 characters from the plant's chapter start to the payoff's chapter start counts as
    // too tight; plant and payoff in one chapter give 0.
    if (span < 1000)
      return make(Risk::Tight, Level::Yellow, QStringLiteral("间隔太短"),
                  QStringLiteral("埋设到回收只隔 %1，读者还没忘").arg(amountText(span)), span, chapters);
    return make(Risk::Done, Level::Green, QStringLiteral("已回收"),
                QStringLiteral("跨 %1 收在本%2").arg(amountText(span), unit), span, chapters);
  }
  // The gap runs from the end of the plant's chapter to the end of the book.
  const qint64 gap = charsAfter(geo, plant.chapterId);
  const int chapters = chaptersAfter(geo, plant.chapterId);
  if (od.overdue)
    return make(Risk::Overdue, Level::Red, QStringLiteral("过了计划点"),
                QStringLiteral("计划在「%1」收，%2，这条还欠着").arg(point, od.where), gap, chapters);
  // Repeat is measured from the last anchor in the hints list, or from the plant when there are no
  // hints.
  const QString lastMention = fs.hints.isEmpty() ? plant.chapterId : fs.hints.last().chapterId;
  const QString d = QStringLiteral("悬 %1 · %2 %3").arg(amountText(gap)).arg(chapters).arg(unit);
  // With thresholds, chapter counts decide, danger before warn before repeat; with "std" pacing,
  // 40 chapters after the plant is a warning and 108 is danger.
  if (pace) {
    if (chapters >= pace->dangerCh)
      return make(Risk::Danger, Level::Red, QStringLiteral("该收了"),
                  QStringLiteral("%1，超过 %2 %3，再拖读者要忘了").arg(d).arg(pace->dangerCh).arg(unit), gap,
                  chapters);
    if (chapters >= pace->warnCh)
      return make(Risk::Warn, Level::Yellow, QStringLiteral("该安排了"),
                  QStringLiteral("%1，到了 %2 %3这根线，建议排进这一卷").arg(d).arg(pace->warnCh).arg(unit),
                  gap, chapters);
    const int k = chaptersAfter(geo, lastMention);
    if (k >= pace->repeatCh)
      return make(Risk::Repeat, Level::Yellow, QStringLiteral("该复现"),
                  QStringLiteral("距上次提及 %1 %2，中途提一次读者才不会忘").arg(k).arg(unit), gap, chapters);
    return make(Risk::Ok, Level::Green, QStringLiteral("正常"), d, gap, chapters);
  }
  // Without thresholds, fixed character counts apply: 400000 since the plant is danger, 150000 a
  // warning, and 15000 since the last mention calls for a repeat.
  if (gap >= 400000)
    return make(Risk::Danger, Level::Red, QStringLiteral("该收了"), d + QStringLiteral("，再拖读者要忘了"),
                gap, chapters);
  if (gap >= 150000)
    return make(Risk::Warn, Level::Yellow, QStringLiteral("该安排了"), d + QStringLiteral("，建议排进这一卷"),
                gap, chapters);
  const qint64 since = charsAfter(geo, lastMention);
  if (since >= 15000)
    return make(Risk::Repeat, Level::Yellow, QStringLiteral("该复现"),
                QStringLiteral("距上次提及 %1，中途提一次读者才不会忘").arg(amountText(since)), gap,
                chapters);
  return make(Risk::Ok, Level::Green, QStringLiteral("正常"), d, gap, chapters);
}

bool payoffAllowed(const BookGeometry& geo, const TextAnchor& plant, const TextAnchor& candidate) {
  const GeoChapter* p = geo.find(plant.chapterId);
  const GeoChapter* c = geo.find(candidate.chapterId);
  // An anchor into a chapter missing from the geometry is not blocked, and a payoff in the plant's
  // own chapter is allowed.
  if (!p || !c) return true;
  return c->order >= p->order;
}

QString anchorLocation(const TextAnchor& anchor, const BookGeometry& geo) {
  const GeoChapter* c = geo.find(anchor.chapterId);
  QString s = c ? c->title : QStringLiteral("章节已不存在");
  // A scene number of 0 or less adds nothing.
  if (anchor.sceneNo > 0) s += QStringLiteral(" · 第 %1 场").arg(anchor.sceneNo);
  return s;
}

QList<FsMarkSpec> editorMarks(const QList<Foreshadow>& ledger, const QString& chapterId) {
  QList<FsMarkSpec> out;
  for (const Foreshadow& f : ledger) {
    // Marks are appended entry by entry in ledger order: the plant, then the hints in list order,
    // then the payoff.
    if (f.status == FsStatus::Abandoned) continue;
    const QString title = f.title.isEmpty() ? QStringLiteral("伏笔") : f.title;
    if (f.plant && f.plant->chapterId == chapterId)
      out.append({f.plant->quote, f.plant->occ, QStringLiteral("plant"), title});
    for (const TextAnchor& h : f.hints)
      if (h.chapterId == chapterId) out.append({h.quote, h.occ, QStringLiteral("hint"), title});
    if (f.payoff && f.payoff->chapterId == chapterId)
      out.append({f.payoff->quote, f.payoff->occ, QStringLiteral("payoff"), title});
  }
  return out;
}

}  // namespace penvale::bible
