#include <QJsonArray>
#include <QtTest>

#include "logic/outline/outline_rules.h"
#include "logic/outline/outline_views.h"
#include "store/outlinestore.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::outline;
using penvale::testing::chapter;
using penvale::testing::document;
using penvale::testing::volume;

namespace {

// Chapter ids are c0, c1, … and zero-based, so cid(4) is the chapter whose title carries the
// number 5.
QString cid(int i) { return QStringLiteral("c%1").arg(i); }

/// `n` chapters "第{i+1}章 章{i+1}" with the given characters (3000 when not listed), split
/// over volumes of `perVolume` chapters.
WorkDoc book(int n, const QHash<int, qint64>& chars = {}, int perVolume = 1000) {
  QList<Volume> vols;
  for (int i = 0; i < n; ++i) {
    // A new volume opens at every multiple of perVolume. With n=3 and perVolume=2 this gives v0
    // holding c0 and c1, and v1 holding c2. Volume ids count from v0 while volume titles count
    // from 1.
    if (i % perVolume == 0)
      vols << volume(QStringLiteral("v%1").arg(vols.size()), QStringLiteral("卷%1").arg(vols.size() + 1), {});
    // Chapter i takes its character count from chars, falling back to 3000, so tests list only the
    // chapters whose size matters.
    vols.last().chapters << chapter(cid(i), QStringLiteral("第%1章 章%1").arg(i + 1),
                                    QStringLiteral("<p>正文</p>"), chars.value(i, 3000));
  }
  return document(QStringLiteral("书"), vols);
}

// Builds one outline event. after names the chapter the event follows, and an empty value places
// it at the start of its volume. Keys in extra are inserted last, so a repeated id, volumeId or
// after is overwritten.
QJsonObject ev(const QString& id, const QString& volumeId, const QString& after,
               const QJsonObject& extra = {}) {
  QJsonObject e{
      {QStringLiteral("id"), id}, {QStringLiteral("volumeId"), volumeId}, {QStringLiteral("after"), after}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
  return e;
}

// Events keep their list order, which is the index the OutlineIndex lists refer to. The state goes
// through OutlineStore::normalize, so tests see the shape the store produces.
QJsonObject stateWith(const QJsonObject& metas, const QList<QJsonObject>& events) {
  QJsonArray arr;
  for (const QJsonObject& e : events) arr << e;
  QJsonObject s = OutlineStore::emptyState();
  s.insert(QStringLiteral("metas"), metas);
  s.insert(QStringLiteral("events"), arr);
  return OutlineStore::normalize(s);
}

// Only the chapter id of the anchor matters to these tests; the quote and offsets are fixed.
TextAnchor anchorIn(const QString& chapterId) {
  return TextAnchor{chapterId, QStringLiteral("一句"), 0, 0, {}};
}

// plant and payoff are zero-based chapter indices turned into anchors through cid. An absent
// optional leaves that anchor unset, and plan fills planPayoff.
bible::Foreshadow fs(const QString& id, const QString& title, std::optional<int> plant,
                     std::optional<int> payoff, const QString& plan = {}) {
  bible::Foreshadow f;
  f.id = id;
  f.title = title;
  if (plant) f.plant = anchorIn(cid(*plant));
  if (payoff) f.payoff = anchorIn(cid(*payoff));
  f.planPayoff = plan;
  return f;
}

// Flattens nodes to ids so a whole ordering compares in one QCOMPARE.
QStringList idsOf(const QList<Node>& nodes) {
  QStringList out;
  for (const Node& n : nodes) out << n.id;
  return out;
}

QStringList textsOf(const TodoGroup& g) {
  QStringList out;
  for (const TodoItem& i : g.items) out << i.text;
  return out;
}

bible::Asset asset(const QString& id, bible::AssetKind kind, const QString& title) {
  bible::Asset a;
  a.id = id;
  a.kind = kind;
  a.title = title;
  return a;
}

}  // namespace

class TestOutlineViews : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Chapter c0 gets two plants (f1 and the untitled entry) and one hint, so the text reads plants,
  // then hints, then payoffs, with zero counts left out. Tips follow ledger order, with each
  // entry's plant before its hint, and an empty title gets a default name. A hint anchored to an
  // unknown chapter id creates no badge.
  void badgeCountsAnchorsPerChapter() {
    const WorkDoc doc = book(3);
    bible::Foreshadow a = fs(QStringLiteral("f1"), QStringLiteral("铜牌"), 0, 1);
    a.hints << anchorIn(cid(0)) << anchorIn(cid(1)) << anchorIn(QStringLiteral("gone"));
    const bible::Foreshadow untitled = fs(QStringLiteral("f2"), QString(), 0, std::nullopt);
    const OutlineIndex ix = buildIndex(stateWith({}, {}), doc, {a, untitled});

    const FsBadge first = ix.badges.value(cid(0));
    QCOMPARE(first.text(), u"埋 2 · 提 1"_qs);
    QCOMPARE(first.tip, (QStringList{u"埋：铜牌"_qs, u"提：铜牌"_qs, u"埋：未命名伏笔"_qs}));
    QCOMPARE(ix.badges.value(cid(1)).text(), u"提 1 · 收 1"_qs);
    QVERIFY(ix.badges.value(cid(2)).empty());
    QVERIFY(!ix.badges.contains(QStringLiteral("gone")));

    // A badge with only payoffs shows that part alone, and a default badge yields an empty string.
    FsBadge onlyPayoffs;
    onlyPayoffs.payoffs = 3;
    QCOMPARE(onlyPayoffs.text(), u"收 3"_qs);
    QCOMPARE(FsBadge().text(), QString());
  }

  // Event indices follow the order passed to stateWith. Index 0 has an empty after and goes to the
  // volume start. Indices 1 and 4 follow c1 and c0. Index 2 names c2 from another volume and index
  // 3 names a missing chapter, so both land in their own volume's unplaced list. eventsPerVolume
  // counts by volumeId, unplaced events included. Only index 4 has a delta, which gives 4 without
  // one.
  void indexPlacesEventsAndNarrativeOrderFollows() {
    // v0: c0 c1; v1: c2.
    const WorkDoc doc = book(3, {}, 2);
    const QJsonObject delta{{QStringLiteral("delta"), QStringLiteral("拿到铜牌")}};
    const QJsonObject state =
        stateWith({}, {ev(u"eStart"_qs, u"v0"_qs, {}), ev(u"eAfter1"_qs, u"v0"_qs, cid(1)),
                       ev(u"eMoved"_qs, u"v0"_qs, cid(2)),  // c2 lies in v1
                       ev(u"eGone"_qs, u"v1"_qs, u"deleted"_qs), ev(u"eAfter0"_qs, u"v0"_qs, cid(0), delta)});
    const OutlineIndex ix = buildIndex(state, doc, {});
    QCOMPARE(ix.atVolumeStart.value(u"v0"_qs), QList<int>{0});
    QCOMPARE(ix.afterChapter.value(cid(1)), QList<int>{1});
    QCOMPARE(ix.afterChapter.value(cid(0)), QList<int>{4});
    QCOMPARE(ix.unplaced.value(u"v0"_qs), QList<int>{2});
    QCOMPARE(ix.unplaced.value(u"v1"_qs), QList<int>{3});
    QVERIFY(!ix.afterChapter.contains(cid(2)));
    QCOMPARE(ix.eventsPerVolume.value(u"v0"_qs), 4);
    QCOMPARE(ix.eventsPerVolume.value(u"v1"_qs), 1);
    QCOMPARE(ix.eventsWithoutDelta, 4);

    // Narrative order is volume-start events, then each chapter followed by its events, then the
    // volume's unplaced events. The group label sits on the volume's first chapter, not on a
    // leading event. Chapters are numbered 1, 2, 3 across volumes and events carry number 0.
    const QList<Node> nodes = narrativeNodes(state, doc, ix);
    QCOMPARE(idsOf(nodes), (QStringList{u"eStart"_qs, cid(0), u"eAfter0"_qs, cid(1), u"eAfter1"_qs,
                                        u"eMoved"_qs, cid(2), u"eGone"_qs}));
    QStringList labels, unplaced;
    QList<int> numbers;
    for (const Node& n : nodes) {
      labels << n.groupLabel;
      numbers << n.number;
      if (n.unplaced) unplaced << n.id;
    }
    QCOMPARE(labels, (QStringList{{}, u"卷1"_qs, {}, {}, {}, {}, u"卷2"_qs, {}}));
    QCOMPARE(numbers, (QList<int>{0, 1, 0, 2, 0, 0, 3, 0}));
    QCOMPARE(unplaced, (QStringList{u"eMoved"_qs, u"eGone"_qs}));
    QCOMPARE(nodes[1].title, u"第1章 章1"_qs);
    QCOMPARE(nodes[1].chars, qint64(3000));
    QCOMPARE(nodes[2].card.value(u"delta"_qs).toString(), u"拿到铜牌"_qs);
  }

  // Nodes sort by ascending rank: c2 at -10, e2 at 5, then the three items at 30 with chapters c0
  // and c3 ahead of event e0. Last come c1 and e1, which have no rank.
  void storyOrderSortsByRankMissingLast() {
    const WorkDoc doc = book(4);
    auto ranked = [](double r) { return QJsonObject{{QStringLiteral("rank"), r}}; };
    const QJsonObject metas{{cid(0), ranked(30)}, {cid(2), ranked(-10)}, {cid(3), ranked(30)}};
    const QJsonObject state =
        stateWith(metas, {ev(u"e0"_qs, u"v0"_qs, cid(0), ranked(30)), ev(u"e1"_qs, u"v0"_qs, {}),
                          ev(u"e2"_qs, u"v0"_qs, {}, ranked(5))});
    const OutlineIndex ix = buildIndex(state, doc, {});
    // Equal ranks keep chapters in book order, then events in creation order.
    QCOMPARE(idsOf(storyNodes(state, doc, ix)),
             (QStringList{cid(2), u"e2"_qs, cid(0), cid(3), u"e0"_qs, cid(1), u"e1"_qs}));
  }

  // Each row lists the ids expected to survive. An empty pov and tag keep everything, and setting
  // both means a node must match both.
  void filterByViewpointAndTag_data() {
    QTest::addColumn<QString>("pov");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("none") << QString() << QString() << QStringList{cid(0), cid(1), u"e0"_qs};
    QTest::newRow("viewpoint, trimmed") << u"林舟"_qs << QString() << QStringList{cid(0), u"e0"_qs};
    QTest::newRow("tag") << QString() << u"高潮"_qs << QStringList{cid(1), u"e0"_qs};
    QTest::newRow("both") << u"林舟"_qs << u"高潮"_qs << QStringList{u"e0"_qs};
    QTest::newRow("unused") << u"无名"_qs << QString() << QStringList{};
  }
  void filterByViewpointAndTag() {
    QFETCH(QString, pov);
    QFETCH(QString, tag);
    QFETCH(QStringList, ids);
    const WorkDoc doc = book(2);
    // The viewpoint of c0 has surrounding spaces, so the viewpoint row only matches c0 if
    // filtering trims it. A node matches a tag when any of its listed tags equals the filter.
    const QJsonObject metas{
        {cid(0), QJsonObject{{u"pov"_qs, u" 林舟 "_qs}, {u"tags"_qs, QJsonArray{u"伏笔"_qs}}}},
        {cid(1), QJsonObject{{u"pov"_qs, u"沈青"_qs}, {u"tags"_qs, QJsonArray{u"高潮"_qs, u"过渡"_qs}}}}};
    const QJsonObject state = stateWith(
        metas,
        {ev(u"e0"_qs, u"v0"_qs, cid(1), {{u"pov"_qs, u"林舟"_qs}, {u"tags"_qs, QJsonArray{u"高潮"_qs}}})});
    const NodeFilter filter{pov, tag};
    QCOMPARE(filter.active(), !pov.isEmpty() || !tag.isEmpty());
    const QList<Node> shown = filtered(narrativeNodes(state, doc, buildIndex(state, doc, {})), filter);
    // Filtering moves the volume label to the first node shown. Under the tag filter, c1 is first
    // and carries the label, although c0 held it in the unfiltered list.
    QCOMPARE(idsOf(shown), ids);
    // The volume's label stays on the first node shown.
    for (int i = 0; i < shown.size(); ++i) QCOMPARE(shown[i].groupLabel, i == 0 ? u"卷1"_qs : QString());
  }

  // Viewpoints and tags come from both chapter metas and events. They are trimmed, blanks are
  // dropped and duplicates merged. The expected lists are in Chinese collation order rather than
  // code point order.
  void filterOptionsSortedByChineseCollation() {
    const QJsonObject metas{
        {cid(0), QJsonObject{{u"pov"_qs, u"张三"_qs}, {u"tags"_qs, QJsonArray{u"伏笔"_qs, u"高潮"_qs}}}},
        {cid(1), QJsonObject{{u"pov"_qs, u" 李四 "_qs}, {u"tags"_qs, QJsonArray{u" "_qs}}}},
        {cid(2), QJsonObject{{u"pov"_qs, u""_qs}}}};
    const QJsonObject state = stateWith(
        metas, {ev(u"e0"_qs, u"v0"_qs, {}, {{u"pov"_qs, u"王五"_qs}, {u"tags"_qs, QJsonArray{u"暗线"_qs}}}),
                ev(u"e1"_qs, u"v0"_qs, {}, {{u"pov"_qs, u"李四"_qs}, {u"tags"_qs, QJsonArray{u"伏笔"_qs}}})});
    // By pinyin: an (暗), fu (伏), gao (高); li, wang, zhang.
    QCOMPARE(povOptions(state), (QStringList{u"李四"_qs, u"王五"_qs, u"张三"_qs}));
    QCOMPARE(tagOptions(state), (QStringList{u"暗线"_qs, u"伏笔"_qs, u"高潮"_qs}));
  }

  void boardPutsUnknownStatusesInTheFirstColumn() {
    const QStringList statuses{u"done"_qs,  u""_qs,       u"todo"_qs, u"fast"_qs,
                               u"draft"_qs, u"revise"_qs, u"done"_qs};
    const WorkDoc doc = book(int(statuses.size()));
    QJsonObject metas;
    for (int i = 0; i < statuses.size(); ++i) metas.insert(cid(i), QJsonObject{{u"status"_qs, statuses[i]}});
    const QJsonObject state = stateWith(metas, {});
    const QList<QList<Node>> cols = boardColumns(narrativeNodes(state, doc, buildIndex(state, doc, {})));
    QCOMPARE(cols.size(), 5);
    const QList<QStringList> expected{{cid(1), cid(3)}, {cid(2)}, {cid(4)}, {cid(5)}, {cid(0), cid(6)}};
    for (int c = 0; c < 5; ++c) QCOMPARE(idsOf(cols[c]), expected[c]);
  }

  // Only two moves are accepted. A chapter dropped on another chapter of the same volume reorders,
  // and an event dropped on any chapter anchors there, even across volumes. A drop on itself or
  // onto an event does nothing.
  void narrativeDrops_data() {
    QTest::addColumn<bool>("draggedEvent");
    QTest::addColumn<QString>("draggedVolume");
    QTest::addColumn<QString>("draggedId");
    QTest::addColumn<bool>("targetEvent");
    QTest::addColumn<QString>("targetVolume");
    QTest::addColumn<int>("kind");
    QTest::newRow("chapter on chapter, same volume")
        << false << u"v0"_qs << u"a"_qs << false << u"v0"_qs << int(NarrativeDrop::Reorder);
    QTest::newRow("chapter on chapter, other volume")
        << false << u"v0"_qs << u"a"_qs << false << u"v1"_qs << int(NarrativeDrop::Nothing);
    QTest::newRow("chapter on itself")
        << false << u"v0"_qs << u"t"_qs << false << u"v0"_qs << int(NarrativeDrop::Nothing);
    QTest::newRow("event on chapter of another volume")
        << true << u"v0"_qs << u"e"_qs << false << u"v1"_qs << int(NarrativeDrop::Anchor);
    QTest::newRow("chapter on event")
        << false << u"v0"_qs << u"a"_qs << true << u"v0"_qs << int(NarrativeDrop::Nothing);
    QTest::newRow("event on event") << true << u"v0"_qs << u"e"_qs << true << u"v0"_qs
                                    << int(NarrativeDrop::Nothing);
  }
  void narrativeDrops() {
    QFETCH(bool, draggedEvent);
    QFETCH(QString, draggedVolume);
    QFETCH(QString, draggedId);
    QFETCH(bool, targetEvent);
    QFETCH(QString, targetVolume);
    QFETCH(int, kind);
    Node dragged, target;
    dragged.isEvent = draggedEvent;
    dragged.volumeId = draggedVolume;
    dragged.id = draggedId;
    target.isEvent = targetEvent;
    target.volumeId = targetVolume;
    // The target id is t, so the row whose draggedId is t tests a drop onto itself.
    target.id = u"t"_qs;
    const NarrativeDrop d = narrativeDrop(dragged, target);
    QCOMPARE(int(d.kind), kind);
    // For accepted drops the volume is the target's, which is how an event moves into another
    // volume.
    if (d.kind != NarrativeDrop::Nothing) {
      QCOMPARE(d.volumeId, targetVolume);
      QCOMPARE(d.fromId, draggedId);
      QCOMPARE(d.toId, u"t"_qs);
    }
  }

  // storyTime text is read for a year: the reign-year form here gives 1630 and the plain form
  // gives 1640. A rank flagged rankAuto is not read as a year. The hint runs from smallest to
  // largest year, collapses to one year when they are equal, and is empty when no node has a year.
  void yearHintOverBoundYears() {
    auto node = [](const QJsonObject& card) {
      Node n;
      n.card = card;
      return n;
    };
    const Node chongzhen = node({{u"storyTime"_qs, u"崇祯三年 三月初五 夜"_qs}});
    const Node later = node({{u"storyTime"_qs, u"1640年冬"_qs}});
    const Node autoRank = node({{u"rank"_qs, 1500}, {u"rankAuto"_qs, true}});
    const Node none = node({});
    QCOMPARE(yearRangeHint({later, none, chongzhen, autoRank}), u" · 故事时间 1630 年 → 1640 年"_qs);
    QCOMPARE(yearRangeHint({chongzhen, none, chongzhen}), u" · 故事时间 1630 年"_qs);
    QCOMPARE(yearRangeHint({none, autoRank}), QString());
  }

  // Levels are 0 for no characters, 1 below 800, 2 from 800, 3 from 2000 and 4 from 4000. Width is
  // chars/1000 held between 0.5 and 6.0. So 300 gives 0.3, raised to 0.5; 9000 gives 9.0, cut to
  // 6.0; and 0 also gets 0.5.
  void heatLevelsAndWidths_data() {
    QTest::addColumn<qint64>("chars");
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("width");
    QTest::newRow("0") << qint64(0) << 0 << 0.5;
    QTest::newRow("799") << qint64(799) << 1 << 0.799;
    QTest::newRow("800") << qint64(800) << 2 << 0.8;
    QTest::newRow("1999") << qint64(1999) << 2 << 1.999;
    QTest::newRow("2000") << qint64(2000) << 3 << 2.0;
    QTest::newRow("3999") << qint64(3999) << 3 << 3.999;
    QTest::newRow("4000") << qint64(4000) << 4 << 4.0;
    QTest::newRow("9000 capped") << qint64(9000) << 4 << 6.0;
    QTest::newRow("300 floored") << qint64(300) << 1 << 0.5;
  }
  void heatLevelsAndWidths() {
    QFETCH(qint64, chars);
    QFETCH(int, level);
    QFETCH(double, width);
    const WorkDoc doc = book(1, {{0, chars}});
    const QList<HeatCell> row = heatRow(doc.volumes[0], buildIndex(stateWith({}, {}), doc, {}), u"章"_qs);
    QCOMPARE(row.size(), 1);
    QCOMPARE(row[0].level, level);
    QCOMPARE(row[0].width, width);
  }

  // The labels name the same bounds as the level thresholds in heatLevelsAndWidths_data.
  void heatLabelsAndTips() {
    QCOMPARE((QStringList{heatLevelLabel(0), heatLevelLabel(1), heatLevelLabel(2), heatLevelLabel(3),
                          heatLevelLabel(4)}),
             (QStringList{u"空章"_qs, u"< 800 字（偏薄）"_qs, u"800–2,000 字"_qs, u"2,000–4,000 字"_qs,
                          u"> 4,000 字（偏厚）"_qs}));
    WorkDoc doc = book(4, {{1, 0}, {2, 1200}});
    // A title starting with the numbered chapter prefix loses that prefix and keeps the rest after
    // the colon. The number is rewritten with the unit word passed to heatRow. So this title
    // becomes 第1集 夜雨, and 第4集 has nothing left after the prefix.
    doc.volumes[0].chapters[0].title = u"第一章：夜雨"_qs;
    doc.volumes[0].chapters[3].title = u"第4集"_qs;
    // The chapter built with the extra arguments at index 1 is left out of the row. The row has
    // four cells and the second is c1 with number 2, so numbering skips it as well.
    doc.volumes[0].chapters.insert(1, chapter(u"tmp"_qs, u"草稿"_qs, {}, 50, 0, true));
    bible::Foreshadow f = fs(u"f"_qs, u"铜牌"_qs, 0, std::nullopt);
    f.hints << anchorIn(cid(0));
    const OutlineIndex ix = buildIndex(stateWith({}, {}), doc, {f});
    const QList<HeatCell> row = heatRow(doc.volumes[0], ix, u"集"_qs);
    QStringList tips;
    for (const HeatCell& c : row) tips << c.tip;
    // Each tip is the title, then the character count, then either the chapter's badge text (for
    // c0) or a no-text note when the count is 0.
    QCOMPARE(tips,
             (QStringList{u"第1集 夜雨\n3000 字 · 本章 埋 1 · 提 1"_qs, u"第2集 章2\n0 字 · 没写正文"_qs,
                          u"第3集 章3\n1200 字"_qs, u"第4集\n3000 字"_qs}));
    QCOMPARE(row[1].chapterId, cid(1));
    QCOMPARE(row[1].number, 2);
  }

  // Rails sort by plant chapter, with the payoff-only entry last, and the entry with no anchors
  // yields no rail. Span is the payoff index minus the plant index. A span above 40 makes the rail
  // Far (49 and 41 here), and a paid rail at 40 or below is Paid. Unpaid entries are Planned when
  // they have a plan and Bare when they do not. A missing plant counts as span 0.
  void railsTagsAndOrder() {
    const WorkDoc doc = book(60);
    const QList<bible::Foreshadow> ledger{
        fs(u"payoffOnly"_qs, u"旧案"_qs, std::nullopt, 19),
        fs(u"far"_qs, u"铜牌"_qs, 0, 49),
        fs(u"none"_qs, u"无锚"_qs, std::nullopt, std::nullopt),
        fs(u"paid"_qs, u"  "_qs, 9, 50),    // untitled, span 41: far
        fs(u"near"_qs, u"玉佩"_qs, 4, 44),  // span 40: not far
        fs(u"planned"_qs, u"密信"_qs, 2, std::nullopt, u"第二卷末"_qs),
        fs(u"bare"_qs, u"血书"_qs, 1, std::nullopt),
    };
    const QList<Rail> rails = foreshadowRails(ledger, buildIndex(stateWith({}, {}), doc, ledger), u"章"_qs);
    QStringList ids, tags, labels, titles;
    QList<int> kinds;
    for (const Rail& r : rails) {
      ids << r.fsId;
      tags << r.tag;
      labels << r.labels;
      titles << r.title;
      kinds << int(r.kind);
    }
    QCOMPARE(ids,
             (QStringList{u"far"_qs, u"bare"_qs, u"planned"_qs, u"near"_qs, u"paid"_qs, u"payoffOnly"_qs}));
    QCOMPARE(tags, (QStringList{u"跨度 49 章"_qs, u"没写回收计划"_qs, u"待收 · 计划在第二卷末"_qs,
                                u"已收 · 跨 40 章"_qs, u"跨度 41 章"_qs, u"已收 · 跨 0 章"_qs}));
    QCOMPARE(kinds, (QList<int>{Rail::Far, Rail::Bare, Rail::Planned, Rail::Paid, Rail::Far, Rail::Paid}));
    QCOMPARE(labels, (QStringList{u"第1章 → 第50章"_qs, u"第2章 → 未收"_qs, u"第3章 → 未收"_qs,
                                  u"第5章 → 第45章"_qs, u"第10章 → 第51章"_qs, u"未埋 → 第20章"_qs}));
    // A title made only of spaces counts as untitled.
    QCOMPARE(titles[4], u"（无题伏笔）"_qs);
    // Positions are the chapter index over the chapter count, as a percentage: 49/60*100 is about
    // 81.7. A missing anchor gives -1.
    QCOMPARE(rails[0].plantPos, 0.0);
    QCOMPARE(rails[0].payoffPos, 49.0 / 60 * 100);
    QCOMPARE(rails[1].payoffPos, -1.0);
    QCOMPARE(rails[5].plantPos, -1.0);
    // A rail opens its plant chapter; near is planted at index 4.
    QCOMPARE(rails[3].openChapterId, cid(4));
  }

  // Groups come in a fixed order and empty groups are dropped. Groups flagged as warnings get a
  // trailing ! in this comparison.
  void structureTodosInOrderWithCaps() {
    // 200 chapters: 18 empty, 2 thin, 1 thick; ranks assigned as on open.
    QHash<int, qint64> chars;
    for (int i = 100; i < 118; ++i) chars.insert(i, 0);
    chars.insert(3, 500);
    chars.insert(4, 799);
    chars.insert(5, 4000);
    const WorkDoc doc = book(200, chars);
    QJsonObject metas{{cid(6), QJsonObject{{u"storyTime"_qs, u"崇祯三年 春"_qs}}},
                      {cid(7), QJsonObject{}},
                      {cid(8), QJsonObject{{u"storyTime"_qs, u"崇祯三年"_qs}}}};
    QJsonObject state = stateWith(metas, {});
    // assignRanks gives chapters automatic ranks. Chapter c150 ends up at 1500 with the auto flag,
    // which structureTodos must not treat as a year.
    assignRanks(state, doc);
    {
      // An author-set rank is a year; the automatic rank of chapter 151 (1500) is not.
      QJsonObject metasNow = state.value(u"metas"_qs).toObject();
      QJsonObject card = metasNow.value(cid(7)).toObject();
      // setRank makes the rank author-set, so c7 is checked against 1630 even though its meta has
      // no storyTime.
      setRank(card, 1630);
      metasNow.insert(cid(7), card);
      state.insert(u"metas"_qs, metasNow);
    }
    const QHash<QString, QString> texts{{cid(6), u"那年崇祯六年，后来崇祯十年，又是崇祯四年。"_qs},
                                        {cid(7), u"天启二年，万历二年，万历元年。"_qs},
                                        {cid(8), u"崇祯三年，一切如常。"_qs},
                                        {cid(150), u"崇祯十年"_qs}};
    QStringList asked;
    // The text callback records every id asked for and returns nullopt for chapters without listed
    // text, so the test can check which chapters were read.
    auto plain = [&](const QString& id) -> std::optional<QString> {
      asked << id;
      if (!texts.contains(id)) return std::nullopt;
      return texts.value(id);
    };
    // far spans 60 chapters and bare has no plan. old and fresh both have plans, but only old is
    // more than 30 chapters before the last one.
    const QList<bible::Foreshadow> ledger{fs(u"far"_qs, u"铜牌"_qs, 0, 60),
                                          fs(u"bare"_qs, u"血书"_qs, 1, std::nullopt),
                                          fs(u"old"_qs, u"密信"_qs, 2, std::nullopt, u"终卷"_qs),
                                          fs(u"fresh"_qs, u"玉佩"_qs, 180, std::nullopt, u"终卷"_qs)};
    const QList<TodoGroup> groups = structureTodos(state, doc, buildIndex(state, doc, ledger), ledger, plain);

    QStringList titles;
    for (const TodoGroup& g : groups) titles << g.title + (g.warning ? u"!"_qs : QString());
    QCOMPARE(titles, (QStringList{u"伏笔跨度超过 40 章!"_qs, u"埋了，但没写回收计划!"_qs,
                                  u"埋了很久还没收（离末章已超 30 章）"_qs, u"还没写正文的章"_qs,
                                  u"偏薄（不足 800 字）"_qs, u"偏厚（4000 字以上）"_qs,
                                  u"正文年份跟故事时间对不上!"_qs}));
    QCOMPARE(textsOf(groups[0]), QStringList{u"铜牌 · 跨 60 章"_qs});
    QCOMPARE(groups[0].items[0].chapterId, cid(0));
    QCOMPARE(textsOf(groups[1]), QStringList{u"血书"_qs});
    // Chapters since the plant are counted to the last chapter: 199 minus 2 is 197. fresh, at 180,
    // is only 19 behind and is not listed.
    QCOMPARE(textsOf(groups[2]), QStringList{u"密信 · 已过 197 章"_qs});
    // Eighteen empty chapters (c100 to c117) show 15 items and report the remaining 3 in more.
    QCOMPARE(groups[3].items.size(), 15);
    QCOMPARE(groups[3].more, 3);
    QCOMPARE(groups[3].items[0].text, u"第101章 章101"_qs);
    QCOMPARE(groups[3].items[0].chapterId, cid(100));
    // Thin means nonzero and under 800, so 500 and 799 qualify while the empty chapters do not;
    // thick starts at exactly 4000.
    QCOMPARE(textsOf(groups[4]), (QStringList{u"第4章 章4 · 500 字"_qs, u"第5章 章5 · 799 字"_qs}));
    QCOMPARE(textsOf(groups[5]), QStringList{u"第6章 章6 · 4000 字"_qs});
    // c8 writes the same year it is bound to and gets no item. c6 and c7 each list two of their
    // three written years next to the bound year.
    QCOMPARE(textsOf(groups[6]), (QStringList{u"第7章 章7 · 写的是 崇祯十年、崇祯六年，这章绑 1630 年"_qs,
                                              u"第8章 章8 · 写的是 万历二年、天启二年，这章绑 1630 年"_qs}));
    QCOMPARE(groups[6].more, 0);
    QVERIFY2(!asked.contains(cid(150)), "a chapter whose rank was set automatically has no year to check");
  }

  // All twenty chapters mismatch, yet the callback runs only 15 times, so the year check stops
  // reading text once the group is full.
  void yearGroupStopsAtFifteen() {
    const WorkDoc doc = book(20);
    QJsonObject metas;
    for (int i = 0; i < 20; ++i) metas.insert(cid(i), QJsonObject{{u"storyTime"_qs, u"1630年"_qs}});
    const QJsonObject state = stateWith(metas, {});
    int reads = 0;
    auto plain = [&](const QString&) -> std::optional<QString> {
      ++reads;
      return u"崇祯十年"_qs;
    };
    const QList<TodoGroup> groups = structureTodos(state, doc, buildIndex(state, doc, {}), {}, plain);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].items.size(), 15);
    QCOMPARE(reads, 15);
    // A book of 3000-character chapters with no metas and no ledger produces no groups at all.
    QVERIFY(structureTodos(stateWith({}, {}), book(3), buildIndex(stateWith({}, {}), book(3), {}), {}, plain)
                .isEmpty());
  }

  // The query is trimmed and matched against titles. Characters come first, then the other kinds
  // in input order. c1 is dropped because its title lacks the query.
  void castPickerCharactersFirstAtMostEighty() {
    const QList<bible::Asset> assets{asset(u"s1"_qs, bible::AssetKind::Setting, u"青铜牌"_qs),
                                     asset(u"c1"_qs, bible::AssetKind::Character, u"林舟"_qs),
                                     asset(u"i1"_qs, bible::AssetKind::Idea, u"铜牌的来历"_qs),
                                     asset(u"c2"_qs, bible::AssetKind::Character, u"铜牌掌柜"_qs),
                                     asset(u"o1"_qs, bible::AssetKind::Outline, u"旧大纲"_qs)};
    const QList<CastOption> found = castMatches(assets, u" 铜牌 "_qs);
    QStringList got;
    for (const CastOption& o : found) got << o.id + u':' + o.kindLabel;
    QCOMPARE(got, (QStringList{u"c2:人物"_qs, u"s1:设定·道具"_qs, u"i1:灵感"_qs}));
    // An empty query matches every asset.
    QCOMPARE(castMatches(assets, {}).size(), 5);
    QCOMPARE(castMatches(assets, u"旧"_qs)[0].kindLabel, u"大纲"_qs);
    QVERIFY(castMatches(assets, u"不存在"_qs).isEmpty());

    // With 91 matches the result holds 80: the one character first, then s0 through s78.
    QList<bible::Asset> many;
    for (int i = 0; i < 90; ++i)
      many << asset(u"s%1"_qs.arg(i), bible::AssetKind::Setting, u"地名%1"_qs.arg(i));
    many << asset(u"late"_qs, bible::AssetKind::Character, u"地名人"_qs);
    const QList<CastOption> capped = castMatches(many, u"地名"_qs);
    QCOMPARE(capped.size(), 80);
    QCOMPARE(capped[0].id, u"late"_qs);
    QCOMPARE(capped[79].id, u"s78"_qs);

    // The tip counts assets per kind in the order character, setting, outline, idea. It skips
    // kinds with no entries and counts a repeated asset each time. With no assets it shows a fixed
    // placeholder.
    QCOMPARE(castTip(assets), u"可选：人物2 / 设定1 / 大纲1 / 灵感1"_qs);
    QCOMPARE(castTip({assets[1], assets[1], assets[1], assets[0]}), u"可选：人物3 / 设定1"_qs);
    QCOMPARE(castTip({}), u"可选：暂无资料卡"_qs);
  }

  // Block tags and br in any case become one space, and inline tags are removed. The entities lt,
  // gt, amp, quot and nbsp are decoded in one pass, so &amp;lt; stays &lt;. Unknown or
  // unterminated entities and a lone < stay as written. White space, including U+3000, collapses
  // and is trimmed.
  void snippetOfTrickyHtml_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::newRow("paragraphs") << u"<p>第一段</p><p>第二段</p>"_qs << 0 << u"第一段 第二段"_qs;
    QTest::newRow("breaks in any case")
        << u"甲<br>乙<BR/>丙<br class=\"x\" />丁"_qs << 0 << u"甲 乙 丙 丁"_qs;
    QTest::newRow("inline tags vanish")
        << u"<p><b>粗</b>体<span style=\"a\">字</span></p>"_qs << 0 << u"粗体字"_qs;
    QTest::newRow("headings, items, divs")
        << u"<h2>标题</h2><ul><li>一</li><li>二</li></ul><div>尾</div><H6>末</H6>"_qs << 0
        << u"标题 一 二 尾 末"_qs;
    QTest::newRow("entities decoded once")
        << u"&lt;p&gt; &amp;lt; &quot;x&quot;&nbsp;&nbsp;y"_qs << 0 << u"<p> &lt; \"x\" y"_qs;
    QTest::newRow("unknown entity kept") << u"&copy;&amp"_qs << 0 << u"&copy;&amp"_qs;
    QTest::newRow("white space collapsed and trimmed")
        << u" \n<p>\u3000\u3000前后\t\t空白\u3000</p>\n "_qs << 0 << u"前后 空白"_qs;
    QTest::newRow("unclosed angle kept") << u"a < b"_qs << 0 << u"a < b"_qs;
    // A length of 0 means no cut. Otherwise the text is cut at that many code points and gets an
    // ellipsis only when something was removed. With length 5, 一二三, the joining space and 四 fill
    // the five.
    QTest::newRow("cut with ellipsis") << u"<p>一二三</p><p>四五</p>"_qs << 3 << u"一二三…"_qs;
    QTest::newRow("blank counts toward the cut") << u"<p>一二三</p><p>四五</p>"_qs << 5 << u"一二三 四…"_qs;
    QTest::newRow("exact length not cut") << u"<p>一二三四五</p>"_qs << 5 << u"一二三四五"_qs;
    // Characters outside the BMP count once each, not as two UTF-16 units.
    QTest::newRow("surrogate pairs count once") << u"<p>𠀀𠀁𠀂</p>"_qs << 2 << u"𠀀𠀁…"_qs;
    QTest::newRow("empty") << u"<p></p><br>"_qs << 34 << QString();
  }
  void snippetOfTrickyHtml() {
    QFETCH(QString, html);
    QFETCH(int, length);
    QFETCH(QString, text);
    QCOMPARE(snippetText(html, length), text);
    // The cache must return exactly what snippetText returns for the same chapter content.
    SnippetCache cache;
    QCOMPARE(cache.snippet(chapter(u"c"_qs, u"一"_qs, html), length), text);
  }

  // Two full renders of 6000 chapters must parse each chapter only once. Later calls with a
  // shorter or equal length reuse the cached text.
  void snippetCacheHoldsABigBook() {
    const int n = 6000;
    WorkDoc doc = book(n);
    for (Chapter& c : doc.volumes[0].chapters) {
      c.content = u"<p>%1：风雪夜里他推开门，炉火映着旧账本，谁也没有说话。</p>"_qs.arg(c.id);
      c.chars = text::chapterChars(c.content);
    }
    // The short chapter's whole text fits in any snippet.
    Chapter& shortOne = doc.volumes[0].chapters[1];
    shortOne.content = u"<p>短</p>"_qs;
    shortOne.chars = 1;
    SnippetCache cache;
    cache.reserveFor(doc.chapterCount());
    // reserveFor must make room for every chapter so no entry is dropped during the renders.
    QVERIFY(cache.capacity() >= n);
    // That is 19 code points: c0 and the full-width colon make 3, then 8 characters, a comma and 7
    // more.
    const QString first = u"c0：风雪夜里他推开门，炉火映着旧账本…"_qs;
    for (int render = 0; render < 2; ++render)
      for (const Volume& v : doc.volumes)
        for (const Chapter& c : v.chapters) cache.snippet(c, 19);
    QCOMPARE(cache.parses(), qint64(n));
    QCOMPARE(cache.size(), n);
    QCOMPARE(cache.snippet(doc.volumes[0].chapters[0], 19), first);
    // A shorter cut taken from the same entry needs no parse.
    QCOMPARE(cache.snippet(doc.volumes[0].chapters[0], 5), u"c0：风雪…"_qs);
    // The short chapter's whole text is one character, so any length returns it uncut from the
    // cache.
    QCOMPARE(cache.snippet(shortOne, 46), u"短"_qs);
    QCOMPARE(cache.parses(), qint64(n));

    // A longer snippet of a cut text, and a changed character count, parse that chapter again.
    QCOMPARE(cache.snippet(doc.volumes[0].chapters[0], 24),
             u"c0：风雪夜里他推开门，炉火映着旧账本，谁也没有…"_qs);
    // The 24-character request above parsed c0 again, since its cached text had been cut at 19.
    Chapter edited = doc.volumes[0].chapters[2];
    edited.content = u"<p>改过了</p>"_qs;
    // With the same id and an unchanged chars, the cache returns the snippet of the old content.
    // mid(3, 19) skips the three-character <p> and takes 19 characters.
    QCOMPARE(cache.snippet(edited, 19), doc.volumes[0].chapters[2].content.mid(3, 19) + u'…');  // same count
    // Changing chars makes the cache parse the edited content, the second extra parse. Size stays
    // n because the entry for c2 is replaced rather than added.
    edited.chars = 3;
    QCOMPARE(cache.snippet(edited, 19), u"改过了"_qs);
    QCOMPARE(cache.parses(), qint64(n + 2));
    QCOMPARE(cache.size(), n);
  }
};

PENVALE_TEST_MAIN(TestOutlineViews)
#include "tst_outline_views.moc"
