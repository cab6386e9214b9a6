// The story map's rules as tables: status chip and pace, the rules text and its taboo words,
// event cards over a small two-volume book, drop ranks, bound years and density hints.
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include "logic/outline/outline_rules.h"
#include "store/outlinestore.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::outline;
using penvale::testing::chapter;

namespace {

// v1: c1–c4 (with a temporary chapter the rules must skip), v2: c5–c7.
WorkDoc twoVolumes() {
  // v1 holds c1, c2, tmp, c3 and c4, and v2 holds c5 to c7; the trailing true on tmp is the
  // temporary flag the comment above refers to.
  return testing::document(
      QStringLiteral("书"),
      {testing::volume(QStringLiteral("v1"), QStringLiteral("第一卷"),
                       {chapter(QStringLiteral("c1"), QStringLiteral("第1章 雨夜")),
                        chapter(QStringLiteral("c2"), QStringLiteral("第2章 进城")),
                        chapter(QStringLiteral("tmp"), QStringLiteral("草稿"), {}, 0, 0, true),
                        chapter(QStringLiteral("c3"), QStringLiteral("第3章 当铺")),
                        chapter(QStringLiteral("c4"), QStringLiteral("第4章 夜审"))}),
       testing::volume(QStringLiteral("v2"), QStringLiteral("第二卷"),
                       {chapter(QStringLiteral("c5"), QStringLiteral("第5章 出关")),
                        chapter(QStringLiteral("c6"), QStringLiteral("第6章 驿站")),
                        chapter(QStringLiteral("c7"), QStringLiteral("第7章 大雪"))})});
}

// after names the chapter the event follows, and an empty after means the volume's start; until
// names the last chapter it spans, and empty means a single chapter.
QJsonObject evCard(const char* id, const char* volumeId, const char* after, const char* until = "") {
  QJsonObject e = OutlineStore::blankCard();
  e.insert(QStringLiteral("id"), QString::fromLatin1(id));
  e.insert(QStringLiteral("title"), QString(QStringLiteral("事") + QString::fromLatin1(id)));
  e.insert(QStringLiteral("volumeId"), QString::fromLatin1(volumeId));
  e.insert(QStringLiteral("after"), QString::fromLatin1(after));
  e.insert(QStringLiteral("until"), QString::fromLatin1(until));
  return e;
}

// Events are stored in the order given, which is the creation order some rules fall back on.
QJsonObject stateWithEvents(const QList<QJsonObject>& events) {
  QJsonObject state = OutlineStore::emptyState();
  QJsonArray list;
  for (const QJsonObject& e : events) list.append(e);
  state.insert(QStringLiteral("events"), list);
  return state;
}

QStringList idsOf(const QList<QJsonObject>& events) {
  QStringList ids;
  for (const QJsonObject& e : events) ids << e.value(QStringLiteral("id")).toString();
  return ids;
}

// Builds a sparse object with only the given members, for chapter cards and metas where a member's
// absence matters.
QJsonObject card(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
  QJsonObject c;
  for (const auto& [k, v] : fields) c.insert(QString::fromLatin1(k), v);
  return c;
}

}  // namespace

class TestOutlineRules : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void statusChip_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("column");
    QTest::newRow("blank") << QString() << "todo"
                           << "待定" << 0;
    QTest::newRow("todo") << "todo"
                          << "draft"
                          << "未写" << 1;
    QTest::newRow("draft") << "draft"
                           << "revise"
                           << "初稿" << 2;
    QTest::newRow("revise") << "revise"
                            << "done"
                            << "改稿" << 3;
    QTest::newRow("done wraps to blank") << "done" << QString() << "定稿" << 4;
    QTest::newRow("unknown word acts as blank") << "wip"
                                                << "todo"
                                                << "待定" << 0;
  }
  void statusChip() {
    QFETCH(QString, status);
    QFETCH(QString, next);
    QFETCH(QString, label);
    QFETCH(int, column);
    QCOMPARE(nextStatus(status), next);
    QCOMPARE(statusLabel(status), label);
    QCOMPARE(statusColumn(status), column);
    // The inverse is checked only for canonical statuses: column 0 gives blank, never "wip", so
    // that row is skipped.
    if (column > 0 || status.isEmpty()) QCOMPARE(statusOfColumn(column), status);
  }

  // Only "light" and "fine" are recognised; a missing pace, an unknown word and a number all read
  // as "std".
  void pace_data() {
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("chars");
    QTest::addColumn<QString>("beats");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "std"
                             << "标准 · 每章约 3,000 字" << 3000 << "3–4 拍";
    QTest::newRow("fast") << QJsonValue("fast") << "std"
                          << "标准 · 每章约 3,000 字" << 3000 << "3–4 拍";
    QTest::newRow("number") << QJsonValue(2) << "std"
                            << "标准 · 每章约 3,000 字" << 3000 << "3–4 拍";
    QTest::newRow("light") << QJsonValue("light") << "light"
                           << "轻档 · 每章约 5,000 字，日更 2 章以上" << 5000 << "2–3 拍";
    QTest::newRow("fine") << QJsonValue("fine") << "fine"
                          << "精档 · 每章约 2,000 字，慢慢磨" << 2000 << "4–5 拍";
  }
  void pace() {
    QFETCH(QJsonValue, stored);
    QFETCH(QString, word);
    QFETCH(QString, label);
    QFETCH(int, chars);
    QFETCH(QString, beats);
    QJsonObject state = OutlineStore::emptyState();
    if (!stored.isUndefined()) state.insert(QStringLiteral("pace"), stored);
    const PaceInfo info = paceInfo(OutlineStore::paceOf(state));
    QCOMPARE(info.word, word);
    QCOMPARE(info.label, label);
    QCOMPARE(info.chars, chars);
    QCOMPARE(info.beats, beats);
    // paceInfo reads unknown words as the standard pace by itself too.
    QCOMPARE(paceInfo(stored.toString()).word, word);
  }

  void beats() {
    // An author's count is used only for some values: 2 and 5 are shown as the author's own
    // whatever the pace, while 0, 1 and 6 fall back to the pace's own range.
    QCOMPARE(beatsText(QStringLiteral("std"), 0), QStringLiteral("3–4 拍"));
    QCOMPARE(beatsText(QStringLiteral("fine"), 2), QStringLiteral("2 拍（作者定的）"));
    QCOMPARE(beatsText(QStringLiteral("std"), 5), QStringLiteral("5 拍（作者定的）"));
    QCOMPARE(beatsText(QStringLiteral("light"), 6), QStringLiteral("2–3 拍"));
    QCOMPARE(beatsText(QStringLiteral("fine"), 1), QStringLiteral("4–5 拍"));
  }

  void rules() {
    QJsonObject state = OutlineStore::emptyState();
    QJsonObject r = OutlineStore::rulesOf(state);
    // With no members filled, rulesText is empty rather than a header with nothing under it.
    QVERIFY(rulesText(r).isEmpty());
    QVERIFY(!rulesFilled(r));

    r.insert(QStringLiteral("premise"), QStringLiteral(" 小吏在崇祯末年翻身 "));
    r.insert(QStringLiteral("powerBound"), QStringLiteral("能看见账目里的假账，每看一次头痛一夜"));
    r.insert(QStringLiteral("taboos"), QStringLiteral("降智反派、无代价打脸"));
    r.insert(QStringLiteral("bottomLine"), QStringLiteral("   "));
    // rulesFilled stays false while bottomLine is blank and tone is absent, even with three
    // members filled, and becomes true once both are set.
    QVERIFY(!rulesFilled(r));
    // A header line, then one line per non-blank member, trimmed, in a fixed order (premise,
    // bottomLine, powerBound, tone, taboos) rather than insertion order; the blank bottomLine is
    // left out.
    QCOMPARE(rulesText(r), QStringLiteral("【创作宪法·优先级高于本章临时想法】\n"
                                          "一句话故事：小吏在崇祯末年翻身\n"
                                          "核心优势的边界与代价：能看见账目里的假账，每看一次头痛一夜\n"
                                          "绝对不写：降智反派、无代价打脸"));

    r.insert(QStringLiteral("bottomLine"), QStringLiteral("不杀百姓"));
    r.insert(QStringLiteral("tone"), QStringLiteral("短句"));
    QVERIFY(rulesFilled(r));
    QCOMPARE(rulesText(r), QStringLiteral("【创作宪法·优先级高于本章临时想法】\n"
                                          "一句话故事：小吏在崇祯末年翻身\n"
                                          "主角底线（不能破）：不杀百姓\n"
                                          "核心优势的边界与代价：能看见账目里的假账，每看一次头痛一夜\n"
                                          "文风与尺度：短句\n"
                                          "绝对不写：降智反派、无代价打脸"));
  }

  // tabooWords splits on Chinese and ASCII punctuation, whitespace and line breaks, strips the
  // leading words shown in these rows, drops trailing stops and ellipses and quote marks, and
  // keeps words of 2 to 10 characters.
  void tabooWords_data() {
    QTest::addColumn<QString>("taboos");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("leads removed, one-character word dropped")
        << "严禁降智反派，别无代价打脸；x" << QStringList{"降智反派", "无代价打脸"};
    QTest::newRow("final full stop stripped") << "靠旁白解释情绪。" << QStringList{"靠旁白解释情绪"};
    QTest::newRow("placeholder with ellipsis") << "降智反派、无代价打脸、靠旁白解释情绪……"
                                               << QStringList{"降智反派", "无代价打脸", "靠旁白解释情绪"};
    QTest::newRow("line breaks, ASCII separators, blanks")
        << " 不能 洗白！\n圣母;  ,避免 后宫 " << QStringList{"洗白", "圣母", "后宫"};
    // The first word has exactly 10 characters and is kept; the second has 11 and is dropped.
    QTest::newRow("length bounds: 10 kept, 11 dropped")
        << "一二三四五六七八九十、一二三四五六七八九十一" << QStringList{"一二三四五六七八九十"};
    QTest::newRow("quoted words") << "「降智反派」、“圣母”。" << QStringList{"降智反派", "圣母"};
    // Once its lead word is stripped, nothing remains, so no entry is produced.
    QTest::newRow("a lead alone leaves nothing") << "禁止、不写。" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void tabooWords() {
    QFETCH(QString, taboos);
    QFETCH(QStringList, words);
    QCOMPARE(outline::tabooWords(taboos), words);
  }

  void tabooHitsOverBook() {
    const QStringList words = outline::tabooWords(QStringLiteral("严禁降智反派，靠旁白解释情绪。"));
    // tabooHit checks a card's text members for each taboo word as an exact substring.
    QCOMPARE(tabooHit(card({{"hook", "结尾靠旁白解释情绪收住"}}), words), QStringLiteral("靠旁白解释情绪"));
    // "反派降智" swaps the halves of "降智反派" and "降智" is only part of it, so neither matches.
    QCOMPARE(tabooHit(card({{"goal", "反派降智"}, {"summary", "降智"}}), words), QString());
    // The members are joined by blanks: a word split across two members is no hit.
    QCOMPARE(tabooHit(card({{"goal", "降智"}, {"conflict", "反派"}}), words), QString());
    // Several words: the first word of the list decides, not the first place in the text.
    QCOMPARE(tabooHit(card({{"summary", "靠旁白解释情绪的降智反派"}}), words), QStringLiteral("降智反派"));

    // tmp holds a taboo word but is a temporary chapter and must be skipped; c3 has no hit.
    WorkDoc doc = twoVolumes();
    QJsonObject state = OutlineStore::emptyState();
    OutlineStore::patchCard(state, QStringLiteral("c6"), card({{"summary", "降智反派登场"}}));
    OutlineStore::patchCard(state, QStringLiteral("c2"), card({{"conflict", "靠旁白解释情绪"}}));
    OutlineStore::patchCard(state, QStringLiteral("c3"), card({{"summary", "平常一章"}}));
    OutlineStore::patchCard(state, QStringLiteral("tmp"), card({{"summary", "降智反派"}}));
    const QList<TabooHit> hits = tabooHits(doc, state, words);
    QCOMPARE(hits.size(), 2);
    // Hits come in book order, c2 before c6, not in the order the cards were patched.
    QCOMPARE(hits[0].chapterId, QStringLiteral("c2"));
    QCOMPARE(hits[1].chapterId, QStringLiteral("c6"));
    // The warning gives the count, then each hit as the chapter title and the word found.
    QCOMPARE(tabooWarning(hits),
             QStringLiteral("章卡里有 2 处可能碰到“绝对不写”：「第2章 进城」出现“靠旁白解释情绪”；"
                            "「第6章 驿站」出现“降智反派”"));

    QList<TabooHit> many;
    for (int i = 1; i <= 7; ++i) many.append({QString::number(i), QStringLiteral("第%1章").arg(i), "降智"});
    // With seven hits, only the first six are spelled out before the closing suffix, while the
    // count still says 7.
    QCOMPARE(tabooWarning(many),
             QStringLiteral("章卡里有 7 处可能碰到“绝对不写”：「第1章」出现“降智”；「第2章」出现“降智”；"
                            "「第3章」出现“降智”；「第4章」出现“降智”；「第5章」出现“降智”；"
                            "「第6章」出现“降智” 等"));
    QVERIFY(tabooWarning({}).isEmpty());
  }

  void order() {
    const BookOrder order = bookOrder(twoVolumes());
    // bookOrder skips temporary chapters: 7 of the 8 chapters, and tmp cannot be found.
    QCOMPARE(order.chapters.size(), 7);
    QVERIFY(!order.find(QStringLiteral("tmp")));
    const BookOrder::Entry* c5 = order.find(QStringLiteral("c5"));
    QVERIFY(c5);
    // index runs across the whole book, zero-based (c5 is 4), while volumeSlot restarts in each
    // volume and skips tmp, so c3 is slot 2 even though tmp sits before it.
    QCOMPARE(c5->index, 4);
    QCOMPARE(c5->volumeSlot, 0);
    QCOMPARE(c5->volumeId, QStringLiteral("v2"));
    QCOMPARE(order.find(QStringLiteral("c3"))->volumeSlot, 2);
  }

  void newEvents() {
    const QString id = newEventId(1700000000000);
    // The id is "ev", the milliseconds in base 36, then three lowercase letters or digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^ev%1[0-9a-z]{3}$").arg(QString::number(1700000000000, 36)))
                 .match(id)
                 .hasMatch(),
             qPrintable(id));
    const BookOrder order = bookOrder(twoVolumes());
    const QJsonObject after = newEvent(id, QStringLiteral("v1"), QStringLiteral("c3"), order);
    QCOMPARE(after.value(QStringLiteral("title")).toString(), QStringLiteral("新事件"));
    // Chapter ranks go up by 10 per real chapter (c1 0, c2 10, c3 20), and an event after a
    // chapter sits 5 above it, so after c3 gives 25.
    QCOMPARE(after.value(QStringLiteral("rank")).toDouble(), 25.0);
    QCOMPARE(after.value(QStringLiteral("after")).toString(), QStringLiteral("c3"));
    QVERIFY(lacksDelta(after));
    for (const char* key :
         {"summary", "trigger", "action", "block", "cost", "delta", "hook", "until", "storyTime"})
      QCOMPARE(after.value(QString::fromLatin1(key)), QJsonValue(QString()));
    // An event at a volume's start gets -5 whatever the volume, and an anchor that names no
    // chapter is treated the same way.
    QCOMPARE(newEvent(id, QStringLiteral("v2"), QString(), order).value(QStringLiteral("rank")).toDouble(),
             -5.0);
    QCOMPARE(newEvent(id, QStringLiteral("v2"), QStringLiteral("gone"), order)
                 .value(QStringLiteral("rank"))
                 .toDouble(),
             -5.0);
  }

  // An event shows on the chapter right after its anchor and on each chapter up to until. crossing
  // follows c4, the last chapter of v1, so it lands on c5 beside v2start, in list order. backwards
  // has until on its own anchor, so it shows only on c2, and orphan's anchor is gone, so it shows
  // nowhere.
  void eventsOfChapter_data() {
    QTest::addColumn<QString>("chapterId");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("volume start") << "c1" << QStringList{"start"};
    QTest::newRow("after c1, its until before its start") << "c2" << QStringList{"backwards"};
    QTest::newRow("span start") << "c3" << QStringList{"span"};
    QTest::newRow("span end") << "c4" << QStringList{"span"};
    QTest::newRow("after a volume's last chapter: next volume, creation order")
        << "c5" << QStringList{"crossing", "v2start"};
    QTest::newRow("until the last chapter") << "c7" << QStringList{"tail"};
    QTest::newRow("temporary chapter") << "tmp" << QStringList{};
  }
  void eventsOfChapter() {
    QFETCH(QString, chapterId);
    QFETCH(QStringList, ids);
    const QJsonObject state = stateWithEvents({
        evCard("start", "v1", ""),
        evCard("span", "v1", "c2", "c4"),
        evCard("crossing", "v1", "c4"),
        evCard("orphan", "v1", "gone"),
        evCard("tail", "v2", "c5", "c7"),
        evCard("backwards", "v1", "c1", "c1"),
        evCard("v2start", "v2", ""),
    });
    QCOMPARE(idsOf(outline::eventsOfChapter(state, twoVolumes(), chapterId)), ids);
  }

  // eventSpan counts the real chapters an event covers, never fewer than 1. After c2 until c4
  // covers c3 and c4, so 2; from the start until c3 covers c1 to c3, so 3, as tmp is not counted.
  // Any until that is missing, in another volume, or not after the anchor falls back to 1.
  void eventSpan_data() {
    QTest::addColumn<QJsonObject>("ev");
    QTest::addColumn<int>("span");
    QTest::newRow("no until") << evCard("a", "v1", "c1") << 1;
    QTest::newRow("after c2 until c4") << evCard("a", "v1", "c2", "c4") << 2;
    QTest::newRow("volume start until c3 (temporary chapter not counted)")
        << evCard("a", "v1", "", "c3") << 3;
    QTest::newRow("until the anchor itself") << evCard("a", "v1", "c3", "c3") << 1;
    QTest::newRow("until before the anchor") << evCard("a", "v1", "c4", "c1") << 1;
    QTest::newRow("until in another volume") << evCard("a", "v1", "c1", "c6") << 1;
    QTest::newRow("anchor gone") << evCard("a", "v1", "gone", "c4") << 1;
    QTest::newRow("until gone") << evCard("a", "v1", "c1", "gone") << 1;
  }
  void eventSpan() {
    QFETCH(QJsonObject, ev);
    QFETCH(int, span);
    QCOMPARE(outline::eventSpan(ev, twoVolumes()), span);
  }

  void eventLines() {
    QJsonObject bare = evCard("a", "v1", "");
    bare.insert(QStringLiteral("title"), QStringLiteral("  "));
    QJsonObject full = evCard("b", "v1", "c1");
    full.insert(QStringLiteral("title"), QStringLiteral("当铺夜审"));
    const char* cells[][2] = {{"trigger", "掌柜报官"}, {"action", "他连夜对账"}, {"block", "师爷作梗"},
                              {"cost", "得罪县丞"},    {"delta", "拿到账本"},    {"hook", "账本少了一页"}};
    for (const auto& [k, v] : cells) full.insert(QString::fromLatin1(k), QString::fromUtf8(v));
    // Events are numbered from 1; a blank title and each empty member get placeholder text, and an
    // empty delta gets its own longer placeholder.
    QCOMPARE(eventsText({bare, full}),
             QStringLiteral("1. 未命名｜触发：（没填）｜行动：（没填）｜阻碍：（没填）｜代价：（没填）｜"
                            "状态变化：（没写，这一下什么都没变）｜钩子：（没填）\n"
                            "2. 当铺夜审｜触发：掌柜报官｜行动：他连夜对账｜阻碍：师爷作梗｜代价：得罪县丞｜"
                            "状态变化：拿到账本｜钩子：账本少了一页"));
    QVERIFY(lacksDelta(bare));
    QVERIFY(!lacksDelta(full));
    QVERIFY(eventsText({}).isEmpty());
  }

  // The event starts after c1 and runs to c3. until is kept only while it stays in the same volume
  // and after the new anchor: moving to c3 itself or to c4 clears it, and any move to v2 clears
  // it.
  void reanchor_data() {
    QTest::addColumn<QString>("volumeId");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("until");
    // The event starts after c1 and spans to c3.
    QTest::newRow("until still after the anchor") << "v1"
                                                  << "c2"
                                                  << "c3";
    QTest::newRow("volume start keeps until") << "v1"
                                              << ""
                                              << "c3";
    QTest::newRow("anchor on until") << "v1"
                                     << "c3"
                                     << "";
    QTest::newRow("until before the new anchor") << "v1"
                                                 << "c4"
                                                 << "";
    QTest::newRow("moved to another volume's start") << "v2"
                                                     << ""
                                                     << "";
    QTest::newRow("moved after a chapter of another volume") << "v2"
                                                             << "c5"
                                                             << "";
  }
  void reanchor() {
    QFETCH(QString, volumeId);
    QFETCH(QString, after);
    QFETCH(QString, until);
    QJsonObject ev = evCard("a", "v1", "c1", "c3");
    reanchorEvent(ev, volumeId, after, twoVolumes());
    QCOMPARE(ev.value(QStringLiteral("volumeId")).toString(), volumeId);
    QCOMPARE(ev.value(QStringLiteral("after")).toString(), after);
    QCOMPARE(ev.value(QStringLiteral("until")).toString(), until);
  }

  void deleteAndCash() {
    QJsonObject state = stateWithEvents({evCard("e1", "v1", ""), evCard("e2", "v1", "c1")});
    // A receipt is confirmed when confirmedAt is non-zero; c2's receipt has 0 and counts as a
    // draft.
    const auto receipt = [](double confirmedAt, const QStringList& cashed) {
      return QJsonObject{{QStringLiteral("confirmedAt"), confirmedAt},
                         {QStringLiteral("summary"), QStringLiteral("回执")},
                         {QStringLiteral("cashed"), QJsonArray::fromStringList(cashed)}};
    };
    state.insert(
        QStringLiteral("ledgers"),
        QJsonObject{{QStringLiteral("v"), 1},
                    {QStringLiteral("entries"), QJsonObject{{QStringLiteral("c1"), receipt(5, {"e1", "e2"})},
                                                            {QStringLiteral("c2"), receipt(0, {"e2", "e3"})},
                                                            {QStringLiteral("c3"), receipt(7, {"e1"})}}}});
    // An event is cashed when any confirmed receipt lists it: e1 and e2 are; e3 appears only in
    // the draft.
    QVERIFY(eventCashed(state, QStringLiteral("e1")));
    QVERIFY(eventCashed(state, QStringLiteral("e2")));
    QVERIFY(!eventCashed(state, QStringLiteral("e3")));  // only a draft receipt lists it
    QVERIFY(!eventCashed(state, QStringLiteral("e4")));

    // deleteEvent removes the event and strips its id from every receipt's cashed list, drafts
    // included, leaving the receipts' other members and other ids as they were.
    deleteEvent(state, QStringLiteral("e2"));
    QCOMPARE(idsOf(eventsOf(state)), QStringList{"e1"});
    const QJsonObject entries =
        state.value(QStringLiteral("ledgers")).toObject().value(QStringLiteral("entries")).toObject();
    QCOMPARE(entries.value(QStringLiteral("c1")).toObject(), receipt(5, {"e1"}));
    QCOMPARE(entries.value(QStringLiteral("c2")).toObject(), receipt(0, {"e3"}));
    QCOMPARE(entries.value(QStringLiteral("c3")).toObject(), receipt(7, {"e1"}));
    QVERIFY(!eventCashed(state, QStringLiteral("e2")));
  }

  void putAndEvents() {
    QJsonObject stored = evCard("e1", "v1", "");
    stored.remove(QStringLiteral("summary"));
    QJsonObject state = stateWithEvents({stored, evCard("e2", "v1", "c1")});
    const QList<QJsonObject> events = eventsOf(state);
    // eventsOf fills members missing from a stored event with defaults, an empty string for
    // summary and an empty array for cast.
    QCOMPARE(events[0].value(QStringLiteral("summary")), QJsonValue(QString()));
    QCOMPARE(events[0].value(QStringLiteral("cast")), QJsonValue(QJsonArray()));

    QJsonObject changed = events[1];
    changed.insert(QStringLiteral("title"), QStringLiteral("改过"));
    // putEvent replaces the event with the same id in place; an unknown id such as e9 is not
    // added.
    putEvent(state, changed);
    QJsonObject unknown = evCard("e9", "v1", "");
    putEvent(state, unknown);
    const QList<QJsonObject> after = eventsOf(state);
    QCOMPARE(idsOf(after), (QStringList{"e1", "e2"}));
    QCOMPARE(after[1].value(QStringLiteral("title")).toString(), QStringLiteral("改过"));
  }

  void dropVolumeLeavesTheRest() {
    const WorkDoc doc = twoVolumes();
    // The state gets normalised events, metas in both volumes, plans for both volumes and a
    // non-default pace, so the comparison can show that only v2's parts go.
    QJsonObject state = OutlineStore::normalize(
        stateWithEvents({evCard("keep1", "v1", ""), evCard("drop1", "v2", ""),
                         evCard("drop2", "v2", "c6", "c7"), evCard("keep2", "v1", "c4")}));
    for (const char* id : {"c1", "c4", "c5", "c6", "c7"})
      OutlineStore::patchCard(state, QString::fromLatin1(id), card({{"summary", id}}));
    ensurePlans(state, doc);
    state.insert(QStringLiteral("pace"), QStringLiteral("fine"));

    QJsonObject expected = state;
    QJsonObject metas = expected.value(QStringLiteral("metas")).toObject();
    for (const char* id : {"c5", "c6", "c7"}) metas.remove(QString::fromLatin1(id));
    expected.insert(QStringLiteral("metas"), metas);
    QJsonObject vols = expected.value(QStringLiteral("vols")).toObject();
    vols.remove(QStringLiteral("v2"));
    expected.insert(QStringLiteral("vols"), vols);
    QJsonArray events = expected.value(QStringLiteral("events")).toArray();
    // Index 2 is removed first so that index 1 still refers to drop1 when it is removed.
    events.removeAt(2);
    events.removeAt(1);
    expected.insert(QStringLiteral("events"), events);

    QCOMPARE(doc.volumes[1].chapters.size(), 3);
    dropVolume(state, doc.volumes[1]);
    QCOMPARE(state, expected);
  }

  void ensurePlansPads() {
    QJsonObject state = OutlineStore::emptyState();
    state.insert(
        QStringLiteral("vols"),
        QJsonObject{{QStringLiteral("v1"), QJsonObject{{QStringLiteral("start"), QStringLiteral("落魄")},
                                                       {QStringLiteral("musts"), QJsonArray{"夺印"}}}}});
    // ensurePlans adds a plan for each missing volume and fills in existing ones: an empty end is
    // added, musts is padded to three, and the existing start is kept.
    ensurePlans(state, twoVolumes());
    const QJsonObject vols = state.value(QStringLiteral("vols")).toObject();
    QCOMPARE(vols.size(), 2);
    QCOMPARE(vols.value(QStringLiteral("v1")).toObject(),
             (QJsonObject{{QStringLiteral("start"), QStringLiteral("落魄")},
                          {QStringLiteral("end"), QString()},
                          {QStringLiteral("musts"), QJsonArray{"夺印", "", ""}}}));
    QCOMPARE(vols.value(QStringLiteral("v2")).toObject().value(QStringLiteral("musts")).toArray().size(), 3);
  }

  void ranks() {
    const WorkDoc doc = twoVolumes();
    // Events with no rank, plus one with an explicit 3.5, which assignRanks must leave alone.
    QJsonObject state = stateWithEvents(
        {evCard("start", "v1", ""), evCard("afterC3", "v1", "c3"), evCard("orphan", "v1", "gone"), [] {
           QJsonObject e = evCard("ranked", "v2", "c5");
           e.insert(QStringLiteral("rank"), 3.5);
           return e;
         }()});
    OutlineStore::patchCard(state, QStringLiteral("c2"), card({{"rank", 1630}, {"summary", "已排"}}));
    OutlineStore::patchCard(state, QStringLiteral("c3"), card({{"rank", "12"}, {"summary", "文字的名次"}}));
    // assignRanks returns true when it changed something. c2's numeric 1630 stays as is, while
    // c3's rank is text, so it is replaced by the automatic 20 and marked rankAuto.
    QVERIFY(assignRanks(state, doc));

    const QJsonObject metas = state.value(QStringLiteral("metas")).toObject();
    // Every real chapter gets a meta entry, 7 in all, and tmp gets none.
    QCOMPARE(metas.size(), 7);
    QVERIFY(!metas.contains(QStringLiteral("tmp")));
    QCOMPARE(metas.value(QStringLiteral("c2")).toObject(), card({{"rank", 1630}, {"summary", "已排"}}));
    QCOMPARE(metas.value(QStringLiteral("c3")).toObject(),
             card({{"rank", 20}, {"rankAuto", true}, {"summary", "文字的名次"}}));
    QCOMPARE(metas.value(QStringLiteral("c7")).toObject(), card({{"rank", 60}, {"rankAuto", true}}));

    QList<double> eventRanks;
    for (const QJsonObject& e : eventsOf(state)) eventRanks << e.value(QStringLiteral("rank")).toDouble();
    // Events follow the rule seen in newEvents: 25 after c3, -5 at a start or after a missing
    // chapter; the explicit 3.5 is kept and not marked rankAuto.
    QCOMPARE(eventRanks, (QList<double>{-5, 25, -5, 3.5}));
    QVERIFY(!eventsOf(state)[3].contains(QStringLiteral("rankAuto")));

    // A second pass finds nothing to change and returns false.
    QVERIFY(!assignRanks(state, doc));
  }

  void rankForDrop_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<double>("rank");
    // ranks 0, 10, 20, 30
    QTest::newRow("onto the last from above") << 0 << 3 << 40.0;
    QTest::newRow("onto the first from below") << 3 << 0 << -10.0;
    QTest::newRow("down into the middle") << 0 << 1 << 15.0;
    QTest::newRow("up into the middle") << 3 << 1 << 5.0;
    QTest::newRow("down by one past the next") << 1 << 2 << 25.0;
    QTest::newRow("onto itself") << 2 << 2 << 20.0;
  }
  void rankForDrop() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(double, rank);
    QCOMPARE(outline::rankForDrop({0, 10, 20, 30}, from, to), rank);
  }

  // boundYear reads storyTime first: the first reign year in the text (first-year forms and 两 are
  // skipped), digits after a reign name, up to four numerals, or a four-digit year no later than
  // 2029. Failing that, it takes a rank the author set, up to 2200; an automatic rank is never
  // read as a year.
  void boundYear_data() {
    QTest::addColumn<QJsonObject>("c");
    QTest::addColumn<int>("year");  // 0: none
    QTest::newRow("reign year") << card({{"storyTime", "崇祯三年 三月初五 夜"}}) << 1630;
    QTest::newRow("first reign year year")
        << card({{"storyTime", "元年之后，崇祯元年，康熙六十一年"}}) << 1722;
    QTest::newRow("元年 is no mention") << card({{"storyTime", "崇祯元年"}}) << 0;
    QTest::newRow("两 is not read") << card({{"storyTime", "崇祯两年"}}) << 0;
    QTest::newRow("digits after the reign") << card({{"storyTime", "天启7年秋"}}) << 1627;
    QTest::newRow("hundreds") << card({{"storyTime", "乾隆一百年"}}) << 1835;
    QTest::newRow("five numerals are too many") << card({{"storyTime", "万历一二三四五年"}}) << 0;
    QTest::newRow("four-digit year") << card({{"storyTime", "1644年春"}}) << 1644;
    QTest::newRow("first in-range year") << card({{"storyTime", "2100年或1900年"}}) << 1900;
    QTest::newRow("five digits are no year") << card({{"storyTime", "12345年"}}) << 0;
    QTest::newRow("year past 2029") << card({{"storyTime", "2030年"}}) << 0;
    QTest::newRow("author's rank") << card({{"rank", 1630}}) << 1630;
    QTest::newRow("author's rank at the top") << card({{"rank", 2200}}) << 2200;
    QTest::newRow("rank out of range") << card({{"rank", 2201}}) << 0;
    QTest::newRow("automatic rank") << card({{"rank", 1500}, {"rankAuto", true}}) << 0;
    QTest::newRow("story time before rank") << card({{"storyTime", "顺治二年"}, {"rank", 1700}}) << 1645;
    QTest::newRow("blank card") << OutlineStore::blankCard() << 0;
  }
  void boundYear() {
    QFETCH(QJsonObject, c);
    QFETCH(int, year);
    QCOMPARE(outline::boundYear(c), year ? std::optional<int>(year) : std::nullopt);
  }

  void automaticRankIsNoYear() {
    // Chapter 151 of a long book: assignRanks gives it 1500, a place and not a year.
    QList<Chapter> chapters;
    // 200 chapters, so the chapter at index 150 gets the automatic rank 1500, a value that would
    // otherwise pass as a year.
    for (int i = 0; i < 200; ++i)
      chapters << chapter(QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i + 1));
    const WorkDoc doc = testing::document(QStringLiteral("长书"), {testing::volume("v", "卷", chapters)});
    QJsonObject state = OutlineStore::emptyState();
    assignRanks(state, doc);
    QJsonObject c = OutlineStore::cardOf(state, QStringLiteral("c150"));
    QCOMPARE(c.value(QStringLiteral("rank")).toDouble(), 1500.0);
    QCOMPARE(outline::boundYear(c), std::nullopt);
    // setRank makes the rank the author's own, clearing rankAuto, so 1630 now counts as a year.
    setRank(c, 1630);
    QVERIFY(!c.contains(QStringLiteral("rankAuto")));
    QCOMPARE(outline::boundYear(c), std::optional<int>(1630));
  }

  void yearMismatches() {
    const QString text = QStringLiteral(
        "崇祯三年春，他进城。到了崇祯五年，又过崇祯十年，洪武二十年的旧账。"
        "崇祯元年不算，崇祯一二三四五年也不算。崇祯二年冬。");
    QStringList all;
    // reignMentions lists each readable reign year in text order, with its year; the first-year
    // form and the five-numeral form are left out.
    for (const ReignMention& m : reignMentions(text)) all << QStringLiteral("%1=%2").arg(m.text).arg(m.year);
    QCOMPARE(all, (QStringList{"崇祯三年=1630", "崇祯五年=1632", "崇祯十年=1637", "洪武二十年=1387",
                               "崇祯二年=1629"}));
    QStringList off;
    for (const ReignMention& m : outline::yearMismatches(text, 1630)) off << m.text;
    // Against 1630, a gap of 2 years (1632, 1629) passes while 7 years and more is flagged, and
    // 洪武二十年 comes before 崇祯十年 even though the text has them the other way round.
    QCOMPARE(off, (QStringList{"洪武二十年", "崇祯十年"}));
    QVERIFY(outline::yearMismatches(QStringLiteral("崇祯五年"), 1630).isEmpty());
  }

  void densityHint_data() {
    QTest::addColumn<int>("chapters");
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("hint");
    // Sparse means fewer than 0.8 events per chapter; the suggestion is chapters times 1.2 to 1.5,
    // so 10 chapters gives 12–15.
    QTest::newRow("sparse")
        << 10 << 7
        << "这一卷 10 章只有 7 件事：事件比章稀，中间几章容易写成过场。按 1.2–1.5 件事/章，够 12–15 条。";
    // 5 × 1.2 = 6 and 5 × 1.5 = 7.5, which is shown as 8.
    QTest::newRow("sparse, bounds rounded")
        << 5 << 3
        << "这一卷 5 章只有 3 件事：事件比章稀，中间几章容易写成过场。按 1.2–1.5 件事/章，够 6–8 条。";
    QTest::newRow("crowded") << 10 << 21
                             << "这一卷 10 章塞了 21 件事：一卷装不下这么多转折，挑几条挪到下一卷或合并。";
    QTest::newRow("none") << 10 << 0
                          << "这一卷 10 章、0 件事：细纲是空的，写起来容易一章一件小事，卷尾收不住。";
    // The thresholds themselves give no hint: exactly 0.8 and exactly 2 events per chapter pass,
    // and a volume of 4 chapters gets no hint even with no events.
    QTest::newRow("exactly 0.8 per chapter") << 10 << 8 << QString();
    QTest::newRow("exactly 2 per chapter") << 10 << 20 << QString();
    QTest::newRow("four chapters") << 4 << 0 << QString();
  }
  void densityHint() {
    QFETCH(int, chapters);
    QFETCH(int, events);
    QFETCH(QString, hint);
    QCOMPARE(outline::densityHint(chapters, events), hint);
  }

  void summary() {
    // The arguments are the chapter count, the chapter word, the event count, the count of events
    // without a delta, and the volume count; the delta count is shown only when it is not zero.
    QCOMPARE(summaryLine(120, QStringLiteral("章"), 30, 0, 3), QStringLiteral("120 章 · 30 件事 · 3 卷"));
    QCOMPARE(summaryLine(8, QStringLiteral("集"), 5, 2, 1),
             QStringLiteral("8 集 · 5 件事（2 件没写变化） · 1 卷"));
  }

  void tags_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    // Tags are split on blanks, ASCII and full-width commas, the enumeration comma and line
    // breaks, with empty pieces dropped.
    QTest::newRow("mixed separators") << " 伏笔  高潮,过渡，感情线、主线\n支线 "
                                      << QStringList{"伏笔", "高潮", "过渡", "感情线", "主线", "支线"};
    // Only the first eight tags are kept; the ninth is dropped.
    QTest::newRow("at most 8") << "1 2 3 4 5 6 7 8 9" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"};
    QTest::newRow("separators only") << " ,、， " << QStringList{};
  }
  void tags() {
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QCOMPARE(parseTags(text), tags);
  }

  void quote_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("summary");
    // Tags are stripped, entities such as &nbsp; and &amp; are decoded, paragraphs are joined with
    // a space, and the result is trimmed.
    QTest::newRow("short, tags and entities") << "<p>雨&nbsp;夜</p><p>他&amp;她&lt;进城&gt;</p>"
                                              << "雨 夜 他&她<进城>";
    // Text over 46 characters is cut to 46 and given an ellipsis; exactly 46 is left whole, as the
    // next row shows.
    QTest::newRow("cut at 46 with ellipsis")
        << "<p>" + QString(50, u'字') + "</p>" << QString(46, u'字') + "…";
    QTest::newRow("exactly 46 not cut") << "<p>" + QString(46, u'字') + "</p>" << QString(46, u'字');
    QTest::newRow("empty") << "<p> </p>" << QString();
  }
  void quote() {
    QFETCH(QString, html);
    QFETCH(QString, summary);
    QCOMPARE(quoteSummary(html), summary);
  }
};

PENVALE_TEST_MAIN(TestOutlineRules)
#include "tst_outline_rules.moc"
