// The story bible's pure rules as tables: the classifier and the web-card tidy, search
// ranking, source conflicts, the inserted text, relation periods and partners, review undo,
// list subtitles and the snapshot merge decisions.
#include <QTest>

#include "logic/bible/asset_rules.h"
#include "logic/bible/classify.h"
#include "testenv.h"

// Registering these two types lets them serve as QTest data columns and be read back with QFETCH;
// the enums elsewhere in this test are passed as int columns and cast back instead.
Q_DECLARE_METATYPE(penvale::bible::Asset)
Q_DECLARE_METATYPE(penvale::bible::MergeCounts)

using namespace penvale;
using namespace penvale::bible;

namespace {

// Fills only the fields these tests vary; status, fields and updatedAt keep whatever an Asset
// defaults to, so rows that need them set them after the call.
Asset asset(const QString& id, AssetKind kind, const QString& title, const QStringList& aliases = {},
            const QString& body = {}, const QString& tags = {}) {
  Asset a;
  a.id = id;
  a.kind = kind;
  a.title = title;
  a.aliases = aliases;
  a.body = body;
  a.tags = tags;
  return a;
}

}  // namespace

// Each `*_data` slot fills a table whose rows QTest runs one by one through the slot of the same
// name, fetching the columns with QFETCH in the order they were added.
class TestBibleRules : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // An empty expected category goes with the character rows, and `why` lists the matched reasons
  // in the order the classifier reports them.
  void classifies_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("character");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("why");

    // The year span inside the title's brackets yields no reason, so only the text's 字 is found,
    // and that one signal alone still files the entry as a plain noun setting.
    QTest::newRow("bracketed years leave the name, not the text")
        << QStringLiteral("张居正（1525—1582年）") << QStringLiteral("字叔大，嘉靖二十六年进士") << false
        << QStringLiteral("名词") << QStringList{QStringLiteral("字")};
    // Same title as the row above, but with the years moved into the text: life dates plus 字 give
    // two signals, which is enough for a character.
    QTest::newRow("years in the text make a person")
        << QStringLiteral("张居正（1525—1582年）") << QStringLiteral("（1525—1582年）字叔大") << true
        << QString() << QStringList{QStringLiteral("生卒年"), QStringLiteral("字")};
    QTest::newRow("faction suffix") << QStringLiteral("东林党") << QString() << false
                                    << QStringLiteral("势力") << QStringList{QStringLiteral("机构/势力名")};
    // Both the place suffix and the faction signal are listed, yet the category is place, so place
    // is checked first.
    QTest::newRow("place is tested before faction")
        << QStringLiteral("锦衣卫") << QString() << false << QStringLiteral("地理")
        << QStringList{QStringLiteral("地名后缀「卫」"), QStringLiteral("机构/势力名")};
    // The text here is the one that made a character in the second row; an office-name title
    // overrides it.
    QTest::newRow("office title") << QStringLiteral("吏部尚书") << QStringLiteral("（1525—1582年）字叔大")
                                  << false << QStringLiteral("名词")
                                  << QStringList{QStringLiteral("标题是官职名")};
    QTest::newRow("cabinet office title")
        << QStringLiteral("内阁首辅") << QString() << false << QStringLiteral("名词")
        << QStringList{QStringLiteral("标题是官职名")};
    QTest::newRow("no signal") << QStringLiteral("青冥剑") << QStringLiteral("一柄旧剑") << false
                               << QStringLiteral("名词")
                               << QStringList{QStringLiteral("没认出人物特征，先按设定收")};
    // The 字 sits inside a link, and the expected result has no reasons beyond the fallback, so
    // link text is skipped before scanning.
    QTest::newRow("web addresses are not read")
        << QStringLiteral("沈砚") << QStringLiteral("见 https://example.org/字文远 一文") << false
        << QStringLiteral("名词") << QStringList{QStringLiteral("没认出人物特征，先按设定收")};
    // The title's quote marks do not stop the suffix match; three signals give a character.
    QTest::newRow("title suffix and records")
        << QStringLiteral("“宁国公”") << QStringLiteral("袭封，后卒于任上") << true << QString()
        << QStringList{QStringLiteral("称谓后缀「国公」"), QStringLiteral("封爵/授官记载"),
                       QStringLiteral("卒葬用字")};
    QTest::newRow("rule words in the text")
        << QStringLiteral("考课") << QStringLiteral("本朝考成之法") << false << QStringLiteral("规则")
        << QStringList{QStringLiteral("制度用词")};
    // A life-date signal together with a place suffix still lands on place, not person.
    QTest::newRow("person not above place")
        << QStringLiteral("王府") << QStringLiteral("（1400-1450年）") << false << QStringLiteral("地理")
        << QStringList{QStringLiteral("生卒年"), QStringLiteral("地名后缀「府」")};
  }
  void classifies() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, character);
    QFETCH(QString, category);
    QFETCH(QStringList, why);
    const Classification c = classifyEntry(title, text);
    QCOMPARE(c.kind == AssetKind::Character, character);
    // Every row expects `confident` to equal the character flag, so these cases show confidence
    // only for character results.
    QCOMPARE(c.confident, character);
    QCOMPARE(c.category, category);
    QCOMPARE(c.why, why);
  }

  // The expected format is the kind, then " / category" for settings, then the reasons joined by 、
  // inside full-width brackets.
  void describesClassification() {
    QCOMPARE(describeClassification(
                 classifyEntry(QStringLiteral("张居正"), QStringLiteral("（1525—1582年）字叔大"))),
             QStringLiteral("自动归类：人物（生卒年、字）"));
    QCOMPARE(describeClassification(classifyEntry(QStringLiteral("锦衣卫"), QString())),
             QStringLiteral("自动归类：设定 / 地理（地名后缀「卫」、机构/势力名）"));
    // A hand-built result with an empty category and four reasons: the description falls back to
    // 名词 and shows only the first three reasons.
    Classification four;
    four.category.clear();
    four.why = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    QCOMPARE(describeClassification(four), QStringLiteral("自动归类：设定 / 名词（a、b、c）"));
  }

  // Kind is an int column because AssetKind is not registered as a metatype here.
  void reclassifiesWebCards_data() {
    QTest::addColumn<Asset>("card");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("category");

    // Only cards carrying this tag are reclassified; the last row shows the same person card with
    // another tag left alone.
    const QString web = QStringLiteral("联网检索");
    Asset person = asset("a1", AssetKind::Setting, QStringLiteral("海瑞"), {},
                         QStringLiteral("（1514—1587年）字汝贤"), web);
    QTest::newRow("setting that reads as a person")
        << person << true << int(AssetKind::Character) << QString();
    Asset place = asset("a2", AssetKind::Setting, QStringLiteral("某处"), {}, QString(), web);
    // The card's own 类别 word 地名 is mapped to the 地理 category rather than running the classifier's
    // category.
    place.fields.insert(QStringLiteral("类别"), QStringLiteral("地名"));
    QTest::newRow("own category word mapped")
        << place << true << int(AssetKind::Setting) << QStringLiteral("地理");
    Asset plain = asset("a3", AssetKind::Setting, QStringLiteral("东厂"), {}, QString(), web);
    QTest::newRow("classifier's category")
        << plain << true << int(AssetKind::Setting) << QStringLiteral("势力");
    // An unrecognised own word (传说) is ignored and the classifier's faction category for 东厂 wins.
    Asset odd = plain;
    odd.fields.insert(QStringLiteral("类别"), QStringLiteral("传说"));
    QTest::newRow("unknown word falls to the classifier")
        << odd << true << int(AssetKind::Setting) << QStringLiteral("势力");
    // A card that already has a "category" field comes back unchanged (no value), even though it
    // is a web card.
    Asset filed = plain;
    filed.fields.insert(QStringLiteral("category"), QStringLiteral("制度"));
    QTest::newRow("category already set")
        << filed << false << int(AssetKind::Setting) << QStringLiteral("制度");
    Asset own = asset("a4", AssetKind::Setting, QStringLiteral("海瑞"), {},
                      QStringLiteral("（1514—1587年）字汝贤"), QStringLiteral("建库"));
    QTest::newRow("not from a web lookup") << own << false << int(AssetKind::Setting) << QString();
  }
  void reclassifiesWebCards() {
    QFETCH(Asset, card);
    QFETCH(bool, changed);
    QFETCH(int, kind);
    QFETCH(QString, category);
    // 5000 is the time stamped into updatedAt when a card changes; value_or(card) lets the
    // unchanged rows check the input itself.
    const std::optional<Asset> out = reclassifiedAsset(card, 5000);
    QCOMPARE(out.has_value(), changed);
    const Asset result = out.value_or(card);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.fields.value(QStringLiteral("category")), category);
    if (changed) QCOMPARE(result.updatedAt, 5000);
  }

  // Titles are listed in expected result order; `exact` is the title of the asset picked as the
  // exact hit, or empty when there is none.
  void searchRanks_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("exact");

    // The query is trimmed. Order follows the score ladder in searchScores: title equal, alias
    // equal, title prefix, title contains, alias contains, tags, body, other field; AB队, ab组 and
    // 无关 score zero and are left out.
    QTest::newRow("every score in order")
        << QStringLiteral(" 沈砚 ")
        << QStringList{QStringLiteral("沈砚"),   QStringLiteral("沈公"), QStringLiteral("沈砚之"),
                       QStringLiteral("小沈砚"), QStringLiteral("顾七"), QStringLiteral("铁券"),
                       QStringLiteral("旧宅"),   QStringLiteral("信物")}
        << QStringLiteral("沈砚");
    // No title equals 阿砚, so the asset whose alias equals it becomes the exact hit.
    QTest::newRow("alias hit when no title equals")
        << QStringLiteral("阿砚") << QStringList{QStringLiteral("小沈砚")} << QStringLiteral("小沈砚");
    // Both titles start with "ab" once case is ignored, so they tie and keep list order; neither
    // equals the query, so there is no exact hit.
    QTest::newRow("case-insensitive, ties keep list order")
        << QStringLiteral("ab") << QStringList{QStringLiteral("AB队"), QStringLiteral("ab组")} << QString();
    // A blank query after trimming returns every asset in list order with no exact hit.
    QTest::newRow("blank lists all in list order")
        << QStringLiteral("  ")
        << QStringList{QStringLiteral("信物"), QStringLiteral("旧宅"),   QStringLiteral("铁券"),
                       QStringLiteral("顾七"), QStringLiteral("小沈砚"), QStringLiteral("沈砚之"),
                       QStringLiteral("沈公"), QStringLiteral("沈砚"),   QStringLiteral("AB队"),
                       QStringLiteral("ab组"), QStringLiteral("无关")}
        << QString();
  }
  void searchRanks() {
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    QFETCH(QString, exact);
    // List order is the reverse of the ranking, so a sort that ignores scores shows.
    QList<Asset> list = {
        asset("1", AssetKind::Setting, QStringLiteral("信物"), {}, {}, {}),
        asset("2", AssetKind::Setting, QStringLiteral("旧宅"), {}, QStringLiteral("沈砚幼时住处")),
        asset("3", AssetKind::Setting, QStringLiteral("铁券"), {}, {}, QStringLiteral("沈砚、家传")),
        asset("4", AssetKind::Character, QStringLiteral("顾七"), {QStringLiteral("沈砚的影子")}),
        asset("5", AssetKind::Character, QStringLiteral("小沈砚"), {QStringLiteral("阿砚")}),
        asset("6", AssetKind::Character, QStringLiteral("沈砚之")),
        asset("7", AssetKind::Character, QStringLiteral("沈公"), {QStringLiteral("沈砚")}),
        asset("8", AssetKind::Character, QStringLiteral("沈砚")),
        asset("9", AssetKind::Setting, QStringLiteral("AB队")),
        asset("10", AssetKind::Setting, QStringLiteral("ab组")),
        asset("11", AssetKind::Setting, QStringLiteral("无关")),
    };
    // Gives 信物 a match only through an extra field, so it ranks last among hits.
    list[0].fields.insert(QStringLiteral("note"), QStringLiteral("沈砚所留"));
    // `order` holds indexes into `list`, and `exact` is an index or negative when there is no
    // exact hit.
    const AssetSearch s = searchAssets(list, query);
    QStringList got;
    for (int i : s.order) got << list[i].title;
    QCOMPARE(got, titles);
    QCOMPARE(s.exact >= 0 ? list[s.exact].title : QString(), exact);
  }

  // Walks the whole ladder on one card: 100 title equal, 90 alias equal, 80 title prefix, 60 title
  // contains, 50 alias contains, 35 tags, 20 body, 10 another field, 0 none.
  void searchScores() {
    Asset a = asset("x", AssetKind::Character, QStringLiteral("沈砚"), {QStringLiteral("子远")},
                    QStringLiteral("书生"), QStringLiteral("主角"));
    QCOMPARE(searchScore(a, QStringLiteral("沈砚")), 100);
    QCOMPARE(searchScore(a, QStringLiteral("子远")), 90);
    QCOMPARE(searchScore(a, QStringLiteral("沈")), 80);
    QCOMPARE(searchScore(a, QStringLiteral("砚")), 60);
    QCOMPARE(searchScore(a, QStringLiteral("远")), 50);
    QCOMPARE(searchScore(a, QStringLiteral("主")), 35);
    QCOMPARE(searchScore(a, QStringLiteral("书")), 20);
    a.fields.insert(QStringLiteral("goal"), QStringLiteral("复仇"));
    QCOMPARE(searchScore(a, QStringLiteral("复仇")), 10);
    QCOMPARE(searchScore(a, QStringLiteral("无")), 0);
  }

  // `conflicts` is the expected summary text; empty means no conflict is reported.
  void sourceSectionsAndConflicts_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("sections");
    QTest::addColumn<QString>("conflicts");

    QTest::newRow("one section") << QStringLiteral("万历元年入阁") << 1 << QString();
    // Text before the first source header counts as a section, and the appended block after the
    // dash separator is a third. Every section mentions 万历元年, so although the last also names 万历十年
    // no conflict is reported.
    QTest::newRow("agreeing sources")
        << QStringLiteral("前言 万历元年\n【来源 1】万历元年入阁\n——以下为追加——\n万历元年、万历十年") << 3
        << QString();
    // Four sections: two sources, a third with no year, then the appended block. The yearless
    // section never appears in a pair; the others are paired in section order, joined by ；. The
    // expected text quotes only the first two of section 1's three year phrases, and Arabic digits
    // in 崇祯17年 are still read.
    QTest::newRow("disagreeing sources")
        << QStringLiteral(
               "【来源1】嘉靖二十六年进士，隆庆元年入阁，万历元年首辅\n【来源 2】嘉靖二十年进士\n"
               "【来源 3】没有年份\n——追加——\n崇祯17年")
        << 4
        << QStringLiteral(
               "第 1 段说 嘉靖二十六年、隆庆元年，第 2 段说 嘉靖二十年；"
               "第 1 段说 嘉靖二十六年、隆庆元年，第 4 段说 崇祯17年；"
               "第 2 段说 嘉靖二十年，第 4 段说 崇祯17年");
  }
  void sourceSectionsAndConflicts() {
    QFETCH(QString, body);
    QFETCH(int, sections);
    QFETCH(QString, conflicts);
    QCOMPARE(sourceSections(body).size(), sections);
    // The label is expected only when there is more than one section.
    QCOMPARE(sourceCountLabel(body),
             sections > 1 ? QStringLiteral("（%1 处来源）").arg(sections) : QString());
    QCOMPARE(sourceConflicts(body), conflicts);
  }

  // Five sections with five different years would give ten pairs; the expected summary stops at
  // four.
  void conflictsStopAtFour() {
    QString body;
    for (int i = 1; i <= 5; ++i) body += QStringLiteral("【来源 %1】万历%2年\n").arg(i).arg(i);
    QCOMPARE(sourceConflicts(body).split(u'；').size(), 4);
  }

  // The stored "relation" field is not printed. Relation lines come from the list passed in, a
  // blank note adds no brackets, the body is trimmed, and the order is role, goal, relations,
  // body, tags.
  void insertsText() {
    Asset a = asset("a", AssetKind::Character, QStringLiteral("沈砚"), {}, QStringLiteral("  寒门书生。\n"),
                    QStringLiteral("主角、书生"));
    a.fields = {{QStringLiteral("goal"), QStringLiteral("翻案")},
                {QStringLiteral("role"), QStringLiteral("主角")},
                {QStringLiteral("relation"), QStringLiteral("旧记录")}};
    QCOMPARE(
        insertText(a, {{QStringLiteral("顾七"), QStringLiteral("主仆"), QString()},
                       {QStringLiteral("沈父"), QStringLiteral("父子"), QStringLiteral("早亡")}}),
        QStringLiteral(
            "【人物】沈砚\n身份：主角\n目标 / 动机：翻案\n关系：与顾七 · 主仆\n关系：与沈父 · 父子（早亡）\n"
            "寒门书生。\n标签：主角、书生"));
    // An untitled idea card yields only its header, and the passed relation is dropped as well.
    const Asset blank = asset("b", AssetKind::Idea, QString());
    QCOMPARE(insertText(blank, {{QStringLiteral("x"), QStringLiteral("y"), {}}}), QStringLiteral("【灵感】"));
  }

  // Chapter 0 means open. `end` says whether `chapter` replaces the end or the start. On refusal
  // the old period comes back unchanged.
  void relationPeriods_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("end");
    QTest::addColumn<int>("chapter");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("newFrom");
    QTest::addColumn<int>("newTo");
    QTest::addColumn<QString>("message");

    // Setting the end to 5 under a start of 10 is refused.
    QTest::newRow("reversed end refused")
        << 10 << 0 << true << 5 << false << 10 << 0 << QStringLiteral("结束章不能早于起始章");
    // Moving the start to 9 past an end of 8 is refused the same way.
    QTest::newRow("reversed start refused")
        << 0 << 8 << false << 9 << false << 0 << 8 << QStringLiteral("结束章不能早于起始章");
    QTest::newRow("both ends") << 3 << 0 << true << 9 << true << 3 << 9
                               << QStringLiteral("有效期已改为：第3章起 · 到第9章");
    // Start and end may be the same chapter.
    QTest::newRow("same chapter") << 0 << 4 << false << 4 << true << 4 << 4
                                  << QStringLiteral("有效期已改为：第4章起 · 到第4章");
    QTest::newRow("open start") << 3 << 9 << false << 0 << true << 0 << 9
                                << QStringLiteral("有效期已改为：全书 · 到第9章");
    QTest::newRow("open end") << 3 << 9 << true << 0 << true << 3 << 0
                              << QStringLiteral("有效期已改为：第3章起 · 一直有效");
    // Clearing the start when the end is already open gives a shorter whole-book message.
    QTest::newRow("whole book") << 3 << 0 << false << 0 << true << 0 << 0 << QStringLiteral("已改为全书有效");
  }
  void relationPeriods() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, end);
    QFETCH(int, chapter);
    QFETCH(bool, ok);
    QFETCH(int, newFrom);
    QFETCH(int, newTo);
    QFETCH(QString, message);
    const PeriodChange c = changeRelationPeriod(from, to, end, chapter);
    QCOMPARE(c.ok, ok);
    QCOMPARE(c.fromCh, newFrom);
    QCOMPARE(c.toCh, newTo);
    QCOMPARE(c.message, message);
  }

  void relationPartners_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("partner");
    QTest::addColumn<QString>("error");

    // A name that trims to nothing asks the user to pick someone first.
    QTest::newRow("blank") << QStringLiteral("  ") << QString() << QStringLiteral("先选一个关系人");
    // 柳三 lists 顾七 as an alias and comes earlier in the list, yet the card titled 顾七 is chosen, so
    // a title match beats an alias match.
    QTest::newRow("suggested title first") << QStringLiteral("顾七") << QStringLiteral("c2") << QString();
    // The name is trimmed before matching, and c3 is found through its alias even though its own
    // title carries a trailing space.
    QTest::newRow("alias of another character")
        << QStringLiteral(" 子远 ") << QStringLiteral("c3") << QString();
    // An ignored character can still be chosen by title; it is only left out of the suggestions.
    QTest::newRow("ignored character by title")
        << QStringLiteral("柳三") << QStringLiteral("c4") << QString();
    // The current card, c1, cannot be its own partner, and the refusal reads as if no such card
    // existed.
    QTest::newRow("not oneself") << QStringLiteral("沈砚") << QString()
                                 << QStringLiteral(
                                        "资料库里没有「沈砚」。先在人物里给他建一张卡，再加关系。");
    // Only characters can be partners; a setting with a matching title gets the same not-found
    // message.
    QTest::newRow("not a setting") << QStringLiteral("铁券") << QString()
                                   << QStringLiteral(
                                          "资料库里没有「铁券」。先在人物里给他建一张卡，再加关系。");
  }
  void relationPartners() {
    QFETCH(QString, name);
    QFETCH(QString, partner);
    QFETCH(QString, error);
    QList<Asset> all = {
        asset("c1", AssetKind::Character, QStringLiteral("沈砚")),
        asset("c4", AssetKind::Character, QStringLiteral("柳三"), {QStringLiteral("顾七")}),
        asset("c2", AssetKind::Character, QStringLiteral("顾七")),
        asset("c3", AssetKind::Character, QStringLiteral("陆远 "), {QStringLiteral("子远")}),
        asset("s1", AssetKind::Setting, QStringLiteral("铁券")),
    };
    all[1].status = Review::Ignored;
    const PartnerPick pick = resolvePartner(name, all, QStringLiteral("c1"));
    QCOMPARE(pick.partner ? pick.partner->id : QString(), partner);
    QCOMPARE(pick.error, error);
    QStringList offered;
    for (const Asset& a : partnerSuggestions(all, QStringLiteral("c1"))) offered << a.id;
    // Suggestions leave out the current card, the ignored card and the setting, and keep list
    // order.
    QCOMPARE(offered, (QStringList{QStringLiteral("c2"), QStringLiteral("c3")}));
  }

  void relationMessages() {
    // The name is trimmed before being quoted in the message.
    QCOMPARE(relationExistsMessage(QStringLiteral(" 顾七"), QStringLiteral("主仆")),
             QStringLiteral("「顾七」和这条「主仆」已经记过了，换个类型或直接改备注。"));
    QCOMPARE(relationAddedMessage(QStringLiteral("顾七"), QStringLiteral("主仆")),
             QStringLiteral("已加：与 顾七 · 主仆"));
  }

  // The undo must put back only the status: whatever was saved to the card after the decision
  // (body, fields, tags, aliases) stays.
  void reviewUndoRestoresOnlyTheStatus() {
    // A fresh history has nothing to undo.
    ReviewHistory history;
    QVERIFY(!history.canUndo());
    Asset pending = asset("a1", AssetKind::Character, QStringLiteral("沈砚"), {QStringLiteral("子远")},
                          QStringLiteral("初稿"), QStringLiteral("建库"));
    pending.status = Review::Pending;
    pending.firstChapterId = QStringLiteral("c7");
    // Ignoring a pending card tagged 建库 is expected to record a rejected name of type "extracted".
    const ReviewDecision d = history.decide(pending, Review::Ignored);
    QCOMPARE(d.saved.status, Review::Ignored);
    QCOMPARE(d.saved.body, pending.body);
    QVERIFY(d.wasPending);
    QCOMPARE(d.usageMeta, QStringLiteral("reject"));
    QVERIFY(d.recordNegative);
    QCOMPARE(d.negativeType, QStringLiteral("extracted"));
    QCOMPARE(d.stateText, QStringLiteral("已忽略，随时能改回来"));
    // The history remembers the id of the card that was just decided.
    QCOMPARE(history.undoId(), QStringLiteral("a1"));

    Asset stored = d.saved;
    stored.body = QStringLiteral("作者后来写的小传");
    stored.fields.insert(QStringLiteral("role"), QStringLiteral("主角"));
    stored.tags = QStringLiteral("建库、主线");
    stored.aliases << QStringLiteral("沈郎");
    // Undo with a card whose id differs returns nothing, and the later successful undo shows that
    // this does not clear the history.
    QVERIFY(!history.undo(asset("other", AssetKind::Character, QStringLiteral("x"))).has_value());
    QString message;
    // The message pointer is optional; the final call passes none.
    const std::optional<Asset> undone = history.undo(stored, &message);
    QVERIFY(undone.has_value());
    Asset expected = stored;
    expected.status = Review::Pending;
    QCOMPARE(*undone, expected);
    QCOMPARE(message, QStringLiteral("已撤销「沈砚」的上一次决策"));
    // One successful undo empties the history, so a second undo of the same card returns nothing.
    QVERIFY(!history.canUndo());
    QVERIFY(!history.undo(stored).has_value());
  }

  void reviewDecisions_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("meta");
    QTest::addColumn<QString>("state");

    // Confirming a pending card records no rejected name.
    QTest::newRow("pending confirmed")
        << int(Review::Pending) << int(Review::Confirmed) << QStringLiteral("建库") << true << false
        << QString() << QStringLiteral("accept") << QStringLiteral("已确认，正文里会高亮这个名字");
    // Without the 建库 tag a pending card still records a rejected name, but with an empty type.
    QTest::newRow("hand-made pending ignored")
        << int(Review::Pending) << int(Review::Ignored) << QString() << true << true << QString()
        << QStringLiteral("reject") << QStringLiteral("已忽略，随时能改回来");
    // Ignoring a card that was already confirmed is not a pending rejection, so nothing negative
    // is recorded.
    QTest::newRow("confirmed ignored is no rejected name")
        << int(Review::Confirmed) << int(Review::Ignored) << QStringLiteral("建库") << false << false
        << QString() << QStringLiteral("reject") << QStringLiteral("已忽略，随时能改回来");
  }
  void reviewDecisions() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, tags);
    QFETCH(bool, pending);
    QFETCH(bool, negative);
    QFETCH(QString, type);
    QFETCH(QString, meta);
    QFETCH(QString, state);
    Asset a = asset("a", AssetKind::Setting, QStringLiteral("某物"), {}, {}, tags);
    // Review values travel as ints and are cast back here, as in the kind columns above.
    a.status = Review(from);
    ReviewHistory h;
    const ReviewDecision d = h.decide(a, Review(to));
    QCOMPARE(d.wasPending, pending);
    QCOMPARE(d.recordNegative, negative);
    QCOMPARE(d.negativeType, type);
    QCOMPARE(d.usageMeta, meta);
    QCOMPARE(d.stateText, state);
    // A second decision replaces the first: undo goes back one step only.
    const ReviewDecision again = h.decide(d.saved, Review::Confirmed);
    // Undo restores the status from before the second decision, `to`, not the original `from`.
    QCOMPARE(h.undo(again.saved)->status, Review(to));
  }

  void subtitles_data() {
    QTest::addColumn<Asset>("entry");
    QTest::addColumn<QString>("subtitle");

    Asset c = asset("c", AssetKind::Character, QStringLiteral("沈砚"), {}, QStringLiteral("不会出现"));
    // For a character, role then goal make the subtitle; the relation field is not used, and the
    // body is skipped when fields give a subtitle.
    c.fields = {{QStringLiteral("goal"), QStringLiteral("翻案")},
                {QStringLiteral("role"), QStringLiteral("主角")},
                {QStringLiteral("relation"), QStringLiteral("不在表里")}};
    QTest::newRow("fields in table order") << c << QStringLiteral("主角 · 翻案");
    // After trimming, the body is 26 characters long and is cut to its first 24.
    Asset b =
        asset("b", AssetKind::Setting, QStringLiteral("x"), {},
              QStringLiteral("  一二三四五六七八九十一二三四五六七八九十一二三四五六"), QStringLiteral("t"));
    QTest::newRow("body cut to 24") << b
                                    << QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四");
    // The body trims to nothing, so the tags are used instead.
    QTest::newRow("tags") << asset("t", AssetKind::Idea, QStringLiteral("x"), {}, QStringLiteral(" "),
                                   QStringLiteral("梦、旧稿"))
                          << QStringLiteral("梦、旧稿");
    Asset longFields = asset("l", AssetKind::Setting, QStringLiteral("x"));
    longFields.fields = {{QStringLiteral("category"), QStringLiteral("规则")},
                         {QStringLiteral("note"), QString(40, QChar(u'长'))}};
    // "规则 · " is 5 characters, plus 35 of the 40-character note, gives a subtitle capped at 40,
    // with no ellipsis added.
    QTest::newRow("cut to 40") << longFields << QStringLiteral("规则 · ") + QString(35, QChar(u'长'));
    // With no fields, body or tags, the subtitle is a lone dash.
    QTest::newRow("nothing") << asset("n", AssetKind::Setting, QStringLiteral("x")) << QStringLiteral("—");
  }
  void subtitles() {
    QFETCH(Asset, entry);
    QFETCH(QString, subtitle);
    QCOMPARE(assetSubtitle(entry), subtitle);
  }

  void snapshotMerge_data() {
    QTest::addColumn<QList<MergeItem>>("local");
    QTest::addColumn<QList<Tombstone>>("localDead");
    QTest::addColumn<QList<MergeItem>>("incoming");
    QTest::addColumn<QList<Tombstone>>("incomingDead");
    QTest::addColumn<QList<MergeAction>>("actions");
    QTest::addColumn<MergeCounts>("counts");

    using K = MergeAction::Kind;
    // A MergeItem is an id and an updatedAt; a Tombstone is an id, a second string left empty
    // here, and a deletion time.
    const auto item = [](const char* id, qint64 at) { return MergeItem{QString::fromLatin1(id), at}; };
    const auto dead = [](const char* id, qint64 at) {
      return Tombstone{QString::fromLatin1(id), QString(), at};
    };
    // An action is kind, id, time and incoming index (-1 for deletes). Counts are positional; the
    // rows read them as added, updated, refused because of a deletion record, deleted and revived.
    // A deletion at 100 removes a local item last changed at 100.
    QTest::newRow("deleted there, untouched here")
        << QList<MergeItem>{item("a", 100)} << QList<Tombstone>{} << QList<MergeItem>{}
        << QList<Tombstone>{dead("a", 100)} << QList<MergeAction>{{K::Delete, "a", 100, -1}}
        << MergeCounts{0, 0, 0, 1, 0};
    // A local change at 101 is later than the deletion at 100, so the item stays and counts as
    // refused.
    QTest::newRow("changed here after the deletion")
        << QList<MergeItem>{item("a", 101)} << QList<Tombstone>{} << QList<MergeItem>{}
        << QList<Tombstone>{dead("a", 100)} << QList<MergeAction>{} << MergeCounts{0, 0, 1, 0, 0};
    // A deletion time of 0 takes "now" (9000), which beats 101, and the delete action carries
    // 9000.
    QTest::newRow("deletion without time uses now")
        << QList<MergeItem>{item("a", 101)} << QList<Tombstone>{} << QList<MergeItem>{}
        << QList<Tombstone>{dead("a", 0)} << QList<MergeAction>{{K::Delete, "a", 9000, -1}}
        << MergeCounts{0, 0, 0, 1, 0};
    // Only the strictly newer incoming item is saved. Equal and older ones produce no action and
    // are not counted anywhere.
    QTest::newRow("newer replaces, older and equal do not")
        << QList<MergeItem>{item("a", 100), item("b", 100), item("c", 100)} << QList<Tombstone>{}
        << QList<MergeItem>{item("a", 101), item("b", 100), item("c", 99)} << QList<Tombstone>{}
        << QList<MergeAction>{{K::Save, "a", 0, 0}} << MergeCounts{0, 1, 0, 0, 0};
    // n is new and saved from incoming index 0. r changed at 60, after its local deletion at 50,
    // so it is revived from index 1. k at 80 is not newer than its deletion at 80 and stays dead.
    QTest::newRow("new, revived, kept dead")
        << QList<MergeItem>{} << QList<Tombstone>{dead("r", 50), dead("k", 80)}
        << QList<MergeItem>{item("n", 10), item("r", 60), item("k", 80)} << QList<Tombstone>{}
        << QList<MergeAction>{{K::Save, "n", 0, 0}, {K::Save, "r", 0, 1}} << MergeCounts{1, 0, 1, 0, 1};
    // The incoming deletion at 70 replaces the local one at 50, so r changed at 60 is now older
    // and stays dead.
    QTest::newRow("incoming deletion record overlays the local one")
        << QList<MergeItem>{} << QList<Tombstone>{dead("r", 50)} << QList<MergeItem>{item("r", 60)}
        << QList<Tombstone>{dead("r", 70)} << QList<MergeAction>{} << MergeCounts{0, 0, 1, 0, 0};
    // The incoming deletion at 30 is later than both the local 10 and the incoming 20, so the
    // local item is deleted with time 30 and the incoming copy counts as refused.
    QTest::newRow("deleted here by the snapshot, then offered again")
        << QList<MergeItem>{item("a", 10)} << QList<Tombstone>{} << QList<MergeItem>{item("a", 20)}
        << QList<Tombstone>{dead("a", 30)} << QList<MergeAction>{{K::Delete, "a", 30, -1}}
        << MergeCounts{0, 0, 1, 1, 0};
  }
  void snapshotMerge() {
    QFETCH(QList<MergeItem>, local);
    QFETCH(QList<Tombstone>, localDead);
    QFETCH(QList<MergeItem>, incoming);
    QFETCH(QList<Tombstone>, incomingDead);
    QFETCH(QList<MergeAction>, actions);
    QFETCH(MergeCounts, counts);
    // 9000 is the "now" used for deletion records that have no time.
    const SnapshotMergePlan plan = planSnapshotMerge(local, localDead, incoming, incomingDead, 9000);
    QCOMPARE(plan.actions, actions);
    QCOMPARE(plan.counts, counts);
  }

  // Foreshadows use the same decisions through their id and updatedAt.
  void snapshotMergeTakesForeshadows() {
    Foreshadow here;
    here.id = QStringLiteral("f1");
    here.updatedAt = 5;
    Foreshadow there = here;
    there.updatedAt = 6;
    // mergeItems reduces foreshadows to id and updatedAt, so a newer incoming one counts as an
    // update; "now" is 0 since there are no deletions.
    const SnapshotMergePlan plan = planSnapshotMerge(mergeItems(QList<Foreshadow>{here}), {},
                                                     mergeItems(QList<Foreshadow>{there}), {}, 0);
    QCOMPARE(plan.counts.updated, 1);
  }
};

PENVALE_TEST_MAIN(TestBibleRules)
#include "tst_bible_rules.moc"
