/*
 * Reads, writes and checks chapter receipts, and runs the model call that proposes one.
 * extractReceipt builds the request from recorderPrompt and buildRecorderInput, then reads the
 * answer with parseReceipt, which goes through receiptFromJson and so applies every length limit
 * and drops entries that lack their key field. If the first answer cannot be used, it asks once
 * more. The accepted receipt is passed to verifyReceipt, which keeps only lines backed by the
 * chapter text and merges names through the card map. extractionMessage then sums up the result.
 * normalizedReceipt applies the same limits to a receipt edited in memory by writing it to JSON
 * and reading it back.
 */
#include "logic/continuity/receipt.h"

#include <QJsonArray>
#include <QSet>
#include <utility>

#include "core/resources.h"
#include "core/text.h"
#include "logic/ai/json_answer.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initReceiptPrompts() { Q_INIT_RESOURCE(receipt_prompts); }

namespace penvale::continuity {

namespace {

// Per-field limits in code points, which rcptText applies through cleanText each time a receipt is
// read.
constexpr int kRcptChapterIdMax = 80;
constexpr int kRcptTimeMax = 40;
constexpr int kRcptPlaceMax = 50;
constexpr int kRcptSummaryMax = 180;
constexpr int kRcptNameMax = 30;
constexpr int kRcptNoteMax = 80;
constexpr int kRcptQuoteMax = 120;
constexpr int kRcptFactMax = 100;
constexpr int kRcptKnowersMax = 60;
constexpr int kRcptContentMax = 80;
// Only the chapter text sent to the model is cut to this length; the bible, memory and class text
// go in uncut.
constexpr int kRcptInputTextMax = 12000;
// Length of the quote pieces searched for by quoteMatches; it steps through the quote 4 characters
// at a time, so neighbouring pieces overlap by half.
constexpr int kRcptQuoteWindow = 8;

// bareText strips these characters, along with white space, from quotes, names and the chapter, so
// a quote still matches when the model changes its punctuation or quote marks.
const QString kRcptQuotePunct =
    QStringLiteral("，。、；：？！…—～·“”‘’\"'（）()《》〈〉【】〔〕［］「」『』-–—");

// A missing key, a number or null all read as an empty string, so a field of the wrong type counts
// the same as one left out; that empty value is what drops an entry whose key field it is.
QString rcptText(const QJsonObject& o, const char* key, int limit) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? cleanText(v.toString(), limit) : QString();
}

// A missing or non-array value gives an empty array, so the loops over that list do not run.
QJsonArray rcptList(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toArray(); }

// Severity order used by verifyReceipt when one character appears twice; the higher rank keeps its
// state, e.g. Hurt (3) followed by Dead (5) ends as Dead.
int rcptStateRank(CharState s) {
  switch (s) {
    case CharState::Dead:
      return 5;
    case CharState::Missing:
      return 4;
    case CharState::Hurt:
      return 3;
    case CharState::Changed:
      return 2;
    case CharState::Alive:
      return 1;
  }
  return 0;
}

// Merges two notes without repeating them. "" and "x" gives "x", and "x" and "x" gives "x". "x"
// and "y" gives "x，y", cut to the note limit.
QString rcptJoinNotes(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty() || a == b) return a;
  return text::leftCodePoints(QString(a + u'，' + b), kRcptNoteMax);
}

}  // namespace

QString cleanText(const QString& s, int limit) { return text::leftCodePoints(s.simplified(), limit); }

// Both sides of every comparison go through this, so evidence checks ignore spacing and
// punctuation. Example: “走吧。” he said, written with the quote marks, compares as 走吧 followed by
// the words. U+3000 is listed on its own next to isSpace.
QString bareText(QStringView s) {
  QString out;
  out.reserve(s.size());
  for (const QChar c : s) {
    if (c.isSpace() || c == QChar(0x3000) || kRcptQuotePunct.contains(c)) continue;
    out.append(c);
  }
  return out;
}

// Changed leaves the switch and shares the final return, so Changed gets "changed".
QString stateWord(CharState s) {
  switch (s) {
    case CharState::Alive:
      return QStringLiteral("alive");
    case CharState::Hurt:
      return QStringLiteral("hurt");
    case CharState::Missing:
      return QStringLiteral("missing");
    case CharState::Dead:
      return QStringLiteral("dead");
    case CharState::Changed:
      break;
  }
  return QStringLiteral("changed");
}

// Only the four other states are tried, so any other word, including an empty or differently cased
// one, reads as Changed; stateWord and this function round-trip every state.
CharState stateFromWord(const QString& w) {
  for (CharState s : {CharState::Alive, CharState::Hurt, CharState::Missing, CharState::Dead})
    if (w == stateWord(s)) return s;
  return CharState::Changed;
}

QString itemActionWord(ItemAction a) {
  switch (a) {
    case ItemAction::Gain:
      return QStringLiteral("gain");
    case ItemAction::Lose:
      return QStringLiteral("lose");
    case ItemAction::Use:
      return QStringLiteral("use");
    case ItemAction::Keep:
      return QStringLiteral("keep");
    case ItemAction::Move:
      break;
  }
  return QStringLiteral("move");
}

// Any word other than the four listed, an empty one included, reads as Move.
ItemAction itemActionFromWord(const QString& w) {
  for (ItemAction a : {ItemAction::Gain, ItemAction::Lose, ItemAction::Use, ItemAction::Keep})
    if (w == itemActionWord(a)) return a;
  return ItemAction::Move;
}

QString promiseActionWord(PromiseAction a) {
  switch (a) {
    case PromiseAction::Advance:
      return QStringLiteral("advance");
    case PromiseAction::Payoff:
      return QStringLiteral("payoff");
    case PromiseAction::Plant:
      break;
  }
  return QStringLiteral("plant");
}

// The literals here must stay equal to those in promiseActionWord; anything else reads as Plant.
PromiseAction promiseActionFromWord(const QString& w) {
  if (w == QLatin1String("advance")) return PromiseAction::Advance;
  if (w == QLatin1String("payoff")) return PromiseAction::Payoff;
  return PromiseAction::Plant;
}

QString stateLabel(CharState s) {
  switch (s) {
    case CharState::Alive:
      return QStringLiteral("存活");
    case CharState::Hurt:
      return QStringLiteral("受伤/受制");
    case CharState::Missing:
      return QStringLiteral("失踪");
    case CharState::Dead:
      return QStringLiteral("死亡");
    case CharState::Changed:
      break;
  }
  return QStringLiteral("身份/关系变化");
}

QString itemActionLabel(ItemAction a) {
  switch (a) {
    case ItemAction::Gain:
      return QStringLiteral("得到");
    case ItemAction::Lose:
      return QStringLiteral("失去");
    case ItemAction::Use:
      return QStringLiteral("用掉");
    case ItemAction::Keep:
      return QStringLiteral("保留/未变");
    case ItemAction::Move:
      break;
  }
  return QStringLiteral("转移");
}

QString promiseActionLabel(PromiseAction a) {
  switch (a) {
    case PromiseAction::Advance:
      return QStringLiteral("推进");
    case PromiseAction::Payoff:
      return QStringLiteral("回收");
    case PromiseAction::Plant:
      break;
  }
  return QStringLiteral("埋下");
}

// A non-object value reads as an empty object and gives a default receipt whose lists are all
// empty.
Receipt receiptFromJson(const QJsonValue& v) {
  const QJsonObject o = v.toObject();
  Receipt r;
  r.chapterId = rcptText(o, "chapterId", kRcptChapterIdMax);
  // The number is truncated and clamped at zero: 3.7 gives 3, and -2 or a non-number gives 0.
  r.chapterNo = qMax(0, int(o.value(u"chapterNo"_qs).toDouble(0)));
  r.time = rcptText(o, "time", kRcptTimeMax);
  r.place = rcptText(o, "place", kRcptPlaceMax);
  r.summary = rcptText(o, "summary", kRcptSummaryMax);
  for (const QJsonValue& e : rcptList(o, "chars")) {
    const QJsonObject x = e.toObject();
    // A missing or non-string state reads as an empty word, which stateFromWord turns into
    // Changed.
    CharLine l{rcptText(x, "name", kRcptNameMax), stateFromWord(x.value(u"state"_qs).toString()),
               rcptText(x, "note", kRcptNoteMax), rcptText(x, "quote", kRcptQuoteMax)};
    // Character lines are kept only when they have a name; the other kinds key on text, content or
    // fact instead.
    if (!l.name.isEmpty()) r.chars << l;
  }
  for (const QJsonValue& e : rcptList(o, "items")) {
    const QJsonObject x = e.toObject();
    ItemLine l{rcptText(x, "name", kRcptNameMax), itemActionFromWord(x.value(u"action"_qs).toString()),
               rcptText(x, "holder", kRcptNameMax), rcptText(x, "note", kRcptNoteMax),
               rcptText(x, "quote", kRcptQuoteMax)};
    if (!l.name.isEmpty()) r.items << l;
  }
  for (const QJsonValue& e : rcptList(o, "secrets")) {
    const QJsonObject x = e.toObject();
    SecretLine l{rcptText(x, "text", kRcptFactMax), rcptText(x, "knowers", kRcptKnowersMax),
                 rcptText(x, "quote", kRcptQuoteMax), x.value(u"pending"_qs).toBool()};
    if (!l.text.isEmpty()) r.secrets << l;
  }
  for (const QJsonValue& e : rcptList(o, "foreshadows")) {
    const QJsonObject x = e.toObject();
    PromiseLine l{rcptText(x, "content", kRcptContentMax),
                  promiseActionFromWord(x.value(u"action"_qs).toString()),
                  rcptText(x, "quote", kRcptQuoteMax), x.value(u"pending"_qs).toBool()};
    if (!l.content.isEmpty()) r.foreshadows << l;
  }
  for (const QJsonValue& e : rcptList(o, "knows")) {
    const QJsonObject x = e.toObject();
    KnowLine l{rcptText(x, "name", kRcptNameMax), rcptText(x, "fact", kRcptFactMax),
               rcptText(x, "quote", kRcptQuoteMax), x.value(u"pending"_qs).toBool()};
    if (!l.fact.isEmpty()) r.knows << l;
  }
  for (const QJsonValue& e : rcptList(o, "unknows")) {
    const QJsonObject x = e.toObject();
    UnknowLine l{rcptText(x, "name", kRcptNameMax), rcptText(x, "fact", kRcptFactMax)};
    if (!l.fact.isEmpty()) r.unknows << l;
  }
  // Delivered-event names are kept when they are non-empty strings; unlike the other texts they
  // are not simplified or cut.
  for (const QJsonValue& e : rcptList(o, "cashed"))
    if (e.isString() && !e.toString().isEmpty()) r.cashed << e.toString();
  // Both timestamps travel as JSON doubles and are clamped at zero, so a negative value reads as 0
  // (a draft for confirmedAt).
  r.at = qint64(qMax(0.0, o.value(u"at"_qs).toDouble(0)));
  r.confirmedAt = qint64(qMax(0.0, o.value(u"confirmedAt"_qs).toDouble(0)));
  return r;
}

// Writes every field, empty lists included, with the same keys receiptFromJson reads. Enum values
// are written as their stored words, so the two functions round-trip.
QJsonObject receiptToJson(const Receipt& r) {
  QJsonArray chars, items, secrets, promises, knows, unknows;
  for (const CharLine& l : r.chars)
    chars.append(QJsonObject{{u"name"_qs, l.name},
                             {u"state"_qs, stateWord(l.state)},
                             {u"note"_qs, l.note},
                             {u"quote"_qs, l.quote}});
  for (const ItemLine& l : r.items)
    items.append(QJsonObject{{u"name"_qs, l.name},
                             {u"action"_qs, itemActionWord(l.action)},
                             {u"holder"_qs, l.holder},
                             {u"note"_qs, l.note},
                             {u"quote"_qs, l.quote}});
  for (const SecretLine& l : r.secrets)
    secrets.append(QJsonObject{{u"text"_qs, l.text},
                               {u"knowers"_qs, l.knowers},
                               {u"quote"_qs, l.quote},
                               {u"pending"_qs, l.pending}});
  for (const PromiseLine& l : r.foreshadows)
    promises.append(QJsonObject{{u"content"_qs, l.content},
                                {u"action"_qs, promiseActionWord(l.action)},
                                {u"quote"_qs, l.quote},
                                {u"pending"_qs, l.pending}});
  for (const KnowLine& l : r.knows)
    knows.append(QJsonObject{
        {u"name"_qs, l.name}, {u"fact"_qs, l.fact}, {u"quote"_qs, l.quote}, {u"pending"_qs, l.pending}});
  for (const UnknowLine& l : r.unknows)
    unknows.append(QJsonObject{{u"name"_qs, l.name}, {u"fact"_qs, l.fact}});
  return QJsonObject{{u"chapterId"_qs, r.chapterId}, {u"chapterNo"_qs, r.chapterNo},
                     {u"time"_qs, r.time},           {u"place"_qs, r.place},
                     {u"summary"_qs, r.summary},     {u"chars"_qs, chars},
                     {u"items"_qs, items},           {u"secrets"_qs, secrets},
                     {u"foreshadows"_qs, promises},  {u"knows"_qs, knows},
                     {u"unknows"_qs, unknows},       {u"cashed"_qs, QJsonArray::fromStringList(r.cashed)},
                     {u"at"_qs, double(r.at)},       {u"confirmedAt"_qs, double(r.confirmedAt)}};
}

// The round trip simplifies and cuts every text, drops lines without a key field, and clamps
// numbers; for example, a character line edited to an empty name disappears.
Receipt normalizedReceipt(const Receipt& r) { return receiptFromJson(receiptToJson(r)); }

// The lambda runs only on the first call, which registers the resource before reading the prompt
// from it; later calls return the cached text.
QString recorderPrompt() {
  static const QString text = [] {
    initReceiptPrompts();
    return resources::text(QStringLiteral(":/continuity/recorder_system.txt"));
  }();
  return text;
}

QString buildRecorderInput(const QString& title, const QString& chapterText, const RecorderOptions& o) {
  // Texts go in as given; only blank ones are left out.
  QStringList lines;
  QString head = QStringLiteral("章节：");
  // With chapter number 3 and title 雨夜 the head reads 章节：第 3 章 · 雨夜. When the number is 0 or less
  // the 第 N 章 part is left out, and a blank title becomes 未命名.
  if (o.chapterNo > 0) head += QStringLiteral("第 %1 章 · ").arg(o.chapterNo);
  head += title.trimmed().isEmpty() ? QStringLiteral("未命名") : title;
  lines << head;
  if (!o.classText.trimmed().isEmpty()) lines << QStringLiteral("作品分类：") + o.classText;
  if (!o.bible.trimmed().isEmpty()) lines << QString() << o.bible;
  if (!o.memory.trimmed().isEmpty())
    lines << QString() << QStringLiteral("【写这一章之前已经成立的事实】") << o.memory;
  lines << QString() << QStringLiteral("【本章正文】")
        << text::leftCodePoints(chapterText.trimmed(), kRcptInputTextMax) << QString()
        << QStringLiteral("按规则抽状态回执，只输出 JSON。");
  return lines.join(u'\n');
}

// The chapter id and number are set before the answer is read, so a failed result still names its
// chapter.
ParsedReceipt parseReceipt(const QString& answer, const QString& chapterId, int chapterNo) {
  ParsedReceipt p;
  p.receipt.chapterId = chapterId;
  p.receipt.chapterNo = chapterNo;
  const std::optional<QJsonValue> v = ai::readJsonAnswer(answer);
  if (!v || !v->isObject()) {
    p.why = QStringLiteral("回包不是 JSON");
    return p;
  }
  p.receipt = receiptFromJson(*v);
  // After the answer is read, the id and number come from the caller, not the answer: the id is
  // cut to its limit and the number is clamped at zero.
  p.receipt.chapterId = cleanText(chapterId, kRcptChapterIdMax);
  p.receipt.chapterNo = qMax(0, chapterNo);
  // The answer has no say over the record's own times or delivered events.
  p.receipt.at = 0;
  p.receipt.confirmedAt = 0;
  p.receipt.cashed.clear();
  // A summary is required, and so is a time or a place. A summary with an empty time but a place
  // of 码头 is accepted; a summary with both empty is not.
  if (p.receipt.summary.isEmpty())
    p.why = QStringLiteral("没有抽出一句话摘要");
  else if (p.receipt.time.isEmpty() && p.receipt.place.isEmpty())
    p.why = QStringLiteral("时间和地点都空着");
  else
    p.ok = true;
  return p;
}

// The lookup uses the trimmed name, but a name that is not found comes back exactly as given,
// surrounding spaces included.
QString resolveName(const NameMap& names, const QString& name) {
  const auto it = names.constFind(name.trimmed());
  return it == names.constEnd() ? name : it.value();
}

// bareChapter must already have gone through bareText. Worked case: for a 14-character quote,
// windows start at 0 and 4 (8 would end at 16), and the last check covers characters 6–13. Quotes
// shorter than 8 characters must appear whole.
bool quoteMatches(const QString& bareChapter, const QString& quote) {
  const QString q = bareText(quote);
  if (q.isEmpty()) return false;
  if (bareChapter.contains(q)) return true;
  if (q.size() < kRcptQuoteWindow) return false;
  for (qsizetype i = 0; i + kRcptQuoteWindow <= q.size(); i += 4)
    if (bareChapter.contains(QStringView(q).mid(i, kRcptQuoteWindow))) return true;
  return bareChapter.contains(QStringView(q).right(kRcptQuoteWindow));
}

// Builds a copy of the receipt and refills each list with only the lines that pass. dropped,
// renamings and pending tell the caller what was removed, renamed or left for confirmation.
VerifiedReceipt verifyReceipt(const Receipt& r, const QString& chapterText, const NameMap& names) {
  VerifiedReceipt v;
  v.receipt = r;
  Receipt& out = v.receipt;
  const QString bare = bareText(chapterText);
  // Names shorter than 2 bare characters never count as evidence, so a one-character name without
  // a quote is dropped.
  auto inText = [&bare](const QString& name) {
    const QString n = bareText(name);
    return n.size() >= 2 && bare.contains(n);
  };
  QSet<QString> renamed;
  // Each original name is recorded once in renamings, however many lines use it, and only when the
  // map changes it.
  auto resolve = [&](const QString& name) {
    const QString to = resolveName(names, name);
    if (to != name && !renamed.contains(name)) {
      renamed.insert(name);
      v.renamings << Renaming{name, to};
    }
    return to;
  };
  auto drop = [&v](const char* kind, const QString& label, const QString& why) {
    v.dropped << DroppedLine{QString::fromLatin1(kind), label, why};
  };
  const QString badQuote = QStringLiteral("原句在正文里对不上");
  const QString noEvidence = QStringLiteral("没给原句，正文里也没有这个名字");

  out.chars.clear();
  for (CharLine l : r.chars) {
    // With a quote, the quote must match; without one, the name itself must appear in the chapter.
    if (l.quote.isEmpty() ? !inText(l.name) : !quoteMatches(bare, l.quote)) {
      drop("chars", l.name, l.quote.isEmpty() ? noEvidence : badQuote);
      continue;
    }
    // Names are resolved before duplicates are looked for, so two aliases of one card merge into a
    // single line.
    l.name = resolve(l.name);
    auto same =
        std::find_if(out.chars.begin(), out.chars.end(), [&](const CharLine& c) { return c.name == l.name; });
    if (same == out.chars.end()) {
      out.chars << l;
      continue;
    }
    // A tie goes to the later line. Notes are joined in order of appearance, and the quote comes
    // from the winner, or from the loser when the winner has none.
    const bool later = rcptStateRank(l.state) >= rcptStateRank(same->state);
    const CharLine& win = later ? l : *same;
    const CharLine& lose = later ? *same : l;
    *same = CharLine{l.name, win.state, rcptJoinNotes(same->note, l.note),
                     win.quote.isEmpty() ? lose.quote : win.quote};
  }

  out.items.clear();
  for (ItemLine l : r.items) {
    if (l.quote.isEmpty() ? !inText(l.name) : !quoteMatches(bare, l.quote)) {
      drop("items", l.name, l.quote.isEmpty() ? noEvidence : badQuote);
      continue;
    }
    // Only the holder goes through the name map; item names are compared as written.
    if (!l.holder.isEmpty()) l.holder = resolve(l.holder);
    auto same =
        std::find_if(out.items.begin(), out.items.end(), [&](const ItemLine& c) { return c.name == l.name; });
    if (same == out.items.end()) {
      out.items << l;
      continue;
    }
    // A later line with the same item name replaces the action and holder, keeps both notes, and
    // keeps the earlier quote only when it has none of its own.
    const QString notes = rcptJoinNotes(same->note, l.note);
    const QString quote = l.quote.isEmpty() ? same->quote : l.quote;
    *same = l;
    same->note = notes;
    same->quote = quote;
  }

  // Lines of these kinds without a quote wait for the author; a wrong quote is dropped.
  out.secrets.clear();
  for (SecretLine l : r.secrets) {
    if (!l.quote.isEmpty() && !quoteMatches(bare, l.quote)) {
      // The label is the first 24 code points of the secret so the message stays short.
      drop("secrets", text::leftCodePoints(l.text, 24), badQuote);
      continue;
    }
    if (l.quote.isEmpty()) l.pending = true;
    out.secrets << l;
  }
  out.foreshadows.clear();
  for (PromiseLine l : r.foreshadows) {
    if (!l.quote.isEmpty() && !quoteMatches(bare, l.quote)) {
      drop("foreshadows", text::leftCodePoints(l.content, 24), badQuote);
      continue;
    }
    if (l.quote.isEmpty()) l.pending = true;
    out.foreshadows << l;
  }
  out.knows.clear();
  for (KnowLine l : r.knows) {
    if (!l.quote.isEmpty() && !quoteMatches(bare, l.quote)) {
      drop("knows", l.name + u'：' + text::leftCodePoints(l.fact, 16), badQuote);
      continue;
    }
    if (l.quote.isEmpty()) l.pending = true;
    // The name is resolved only after the quote check; an empty name is kept as is.
    if (!l.name.isEmpty()) l.name = resolve(l.name);
    out.knows << l;
  }
  out.unknows.clear();
  for (UnknowLine l : r.unknows) {
    // Unknow lines have no quote, so the named person must appear in the chapter; an empty name is
    // always dropped.
    if (!inText(l.name)) {
      drop("unknows", l.name + u'：' + text::leftCodePoints(l.fact, 16), QStringLiteral("正文里没有这个人"));
      continue;
    }
    l.name = resolve(l.name);
    out.unknows << l;
  }

  // The count covers lines the model marked pending as well as those marked here for lacking a
  // quote; character, item and unknow lines never count.
  for (const SecretLine& l : out.secrets) v.pending += l.pending ? 1 : 0;
  for (const PromiseLine& l : out.foreshadows) v.pending += l.pending ? 1 : 0;
  for (const KnowLine& l : out.knows) v.pending += l.pending ? 1 : 0;
  return v;
}

// A blank time gives false, so an empty time shows no hint.
bool timeLacksYear(const QString& time) { return !time.trimmed().isEmpty() && !time.contains(u'年'); }

// Example: 祖父留下的那把旧铜钥匙 has 11 code points, and the text after its last 的 is 那把旧铜钥匙, 6 code points,
// which is returned.
std::optional<QString> shortItemName(const QString& name) {
  if (text::codePointLength(name) <= 10) return std::nullopt;
  const qsizetype de = name.lastIndexOf(u'的');
  if (de < 0) return std::nullopt;
  const QString tail = name.mid(de + 1).trimmed();
  const qsizetype n = text::codePointLength(tail);
  if (n < 2 || n > 8) return std::nullopt;
  return tail;
}

ItemLine withShortName(const ItemLine& item) {
  const std::optional<QString> shortName = shortItemName(item.name);
  if (!shortName) return item;
  ItemLine out = item;
  out.name = *shortName;
  const QString original = QStringLiteral("原名：") + item.name;
  // The original name goes first, so when the joined note passes the note limit it is the old
  // note's end that is cut off.
  out.note = cleanText(item.note.isEmpty() ? original : original + u'，' + item.note, kRcptNoteMax);
  return out;
}

namespace {

// Lines with a quote are never flagged, and neither are names shorter than 2 bare characters.
bool rcptUnbacked(const ItemLine& l, const QString& bareChapter) {
  const QString name = bareText(l.name);
  return l.quote.isEmpty() && name.size() >= 2 && !bareChapter.contains(name);
}

}  // namespace

// Applies the same test as withoutUnbackedItems, so the names listed here are exactly the lines
// that it removes.
QStringList unbackedItemNames(const Receipt& r, const QString& chapterText) {
  const QString bare = bareText(chapterText);
  QStringList out;
  for (const ItemLine& l : r.items)
    if (rcptUnbacked(l, bare)) out << l.name;
  return out;
}

Receipt withoutUnbackedItems(const Receipt& r, const QString& chapterText) {
  const QString bare = bareText(chapterText);
  Receipt out = r;
  out.items.removeIf([&bare](const ItemLine& l) { return rcptUnbacked(l, bare); });
  return out;
}

// The counts are taken after verification, and unknow lines are not counted. Only the first 5
// dropped labels and the first 4 renamings are listed, but the totals cover all of them.
QString extractionMessage(const VerifiedReceipt& v, bool retried) {
  const Receipt& r = v.receipt;
  QString m = QStringLiteral("抽出 %1 条人物变化、%2 条物品、%3 条秘密、%4 条伏笔、%5 条知情")
                  .arg(r.chars.size())
                  .arg(r.items.size())
                  .arg(r.secrets.size())
                  .arg(r.foreshadows.size())
                  .arg(r.knows.size());
  if (retried) m += QStringLiteral("（返修一次后通过）");
  m += u'。';
  if (!v.dropped.isEmpty()) {
    QStringList labels;
    for (const DroppedLine& d : v.dropped.mid(0, 5)) labels << d.label;
    m += QStringLiteral(" 另有 %1 条正文里找不到原句，已自动剔除（%2）。")
             .arg(v.dropped.size())
             .arg(labels.join(u'、'));
  } else {
    m += QStringLiteral(" 每条都在正文里找到了原句。");
  }
  if (v.pending > 0)
    m += QStringLiteral(" 另有 %1 条没给原句，挂到「待你点头」，你点了才算账。").arg(v.pending);
  if (!v.renamings.isEmpty()) {
    QStringList pairs;
    for (const Renaming& n : v.renamings.mid(0, 4)) pairs << n.from + u'→' + n.to;
    m += QStringLiteral(" 人名已按人物表归正：%1。").arg(pairs.join(u'、'));
  }
  return m;
}

// Calls done once. A chapter with no text fails at once, before the model is called.
void extractReceipt(const ReceiptRequest& request, const ReceiptModelCall& call,
                    std::function<void(const host::Result<ExtractedReceipt>&)> done) {
  using Out = host::Result<ExtractedReceipt>;
  if (request.chapterText.trimmed().isEmpty()) {
    done(Out::failure(kNoChapterText));
    return;
  }
  const QString system = recorderPrompt();
  const QString user = buildRecorderInput(request.title, request.chapterText, request.options);
  // The request and done are copied into the closure, so they outlive this call until the answers
  // arrive.
  auto finish = [request, done](const ParsedReceipt& p, bool retried) {
    if (!p.ok) {
      done(Out::failure(QStringLiteral("抽取失败：%1。可以先手动填时间和一句话。").arg(p.why)));
      return;
    }
    Receipt r = p.receipt;
    // Every extraction starts as a draft stamped with the request's time.
    r.at = request.now;
    r.confirmedAt = 0;
    ExtractedReceipt e{verifyReceipt(r, request.chapterText, request.names), retried, {}};
    e.message = extractionMessage(e.verified, retried);
    done(Out::success(std::move(e)));
  };
  auto failed = [done](const QString& error) { done(Out::failure(QStringLiteral("抽取失败：") + error)); };
  call(system, user, [=](const host::Result<QString>& first) {
    // A failed call is reported without a retry; only an answer that arrives but cannot be used is
    // asked for again.
    if (!first.ok()) return failed(first.error());
    const ParsedReceipt p = parseReceipt(first.value(), request.chapterId, request.options.chapterNo);
    if (p.ok) return finish(p, false);
    call(system, ai::jsonRetryUserMessage(user, p.why), [=](const host::Result<QString>& second) {
      if (!second.ok()) return failed(second.error());
      // The second parse goes to finish even when it fails, and finish then reports its reason as
      // the failure.
      finish(parseReceipt(second.value(), request.chapterId, request.options.chapterNo), true);
    });
  });
}

}  // namespace penvale::continuity
