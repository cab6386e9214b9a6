// Setting extraction: fingerprints, the request texts against golden text, reading answers
// (unusable vs. empty), the merge plan that never overwrites the author's text, and whole
// runs against a fake store and a fake model (skips, stop, retries, counts, messages).
#include <QTest>
#include <deque>

#include "logic/bible/extraction.h"
#include "logic/bible/extraction_run.h"
#include "manual_time.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::bible;

namespace {

// Builds a character card with just the fields that the context and merge functions read: title,
// status, aliases and body.
Asset card(const QString& id, const QString& title, Review status, const QStringList& aliases = {},
           const QString& body = {}) {
  Asset a;
  a.id = id;
  a.kind = AssetKind::Character;
  a.title = title;
  a.status = status;
  a.aliases = aliases;
  a.body = body;
  return a;
}

// Every entity gets confidence 0.8, which mergePlan expects to see copied onto the new card.
ExtractedEntity entity(const QString& name, EntityType type = EntityType::Character,
                       const QStringList& aliases = {}, const QString& summary = {}) {
  ExtractedEntity e;
  e.name = name;
  e.type = type;
  e.aliases = aliases;
  e.summary = summary;
  e.confidence = 0.8;
  return e;
}

// Stores in memory with the store's rules that the run relies on.
class FakeBackend final : public ExtractionBackend {
 public:
  QList<Asset> assets;
  QHash<QString, QString> prints;  // chapter id → fingerprint
  QList<Relation> relations;
  QHash<QString, QList<Mention>> mentions;
  QStringList negatives;
  // failReads makes listAssets return nullopt and failSaves makes saveAsset return false. These
  // are the two store failures the retry test drives.
  bool failReads = false;
  bool failSaves = false;
  // Counts calls to dropDanglingRelations. A three-chapter run calls it once, as
  // shortAndUnchangedChaptersAreSkipped checks.
  int dropped = 0;

  std::optional<QList<Asset>> listAssets(const QString&) override {
    if (failReads) return std::nullopt;
    return assets;
  }
  // Replaces the asset with the same id or appends a new one, so a save is an upsert keyed by id.
  bool saveAsset(const Asset& a) override {
    if (failSaves) return false;
    for (Asset& x : assets)
      if (x.id == a.id) {
        x = a;
        return true;
      }
    assets << a;
    return true;
  }
  // Returns false for an exact duplicate of from, to and relation, and leaves the list unchanged.
  bool addRelation(const Relation& r) override {
    for (const Relation& x : relations)
      if (x.fromId == r.fromId && x.toId == r.toId && x.relation == r.relation) return false;
    relations << r;
    return true;
  }
  // Replaces the chapter's earlier mentions rather than adding to them.
  void recordMentions(const QString&, const QString& chapterId, const QList<Mention>& m) override {
    mentions.insert(chapterId, m);
  }
  // An unseen chapter maps to an empty string, which never equals a print of the form hash:length,
  // so it always needs work.
  bool needsExtraction(const QString&, const QString& chapterId, const QString& print) override {
    return prints.value(chapterId) != print;
  }
  void markExtracted(const QString&, const QString& chapterId, const QString& print) override {
    prints.insert(chapterId, print);
  }
  // mid with a limit larger than the list returns the whole list.
  QStringList listNegatives(const QString&, int limit) override { return negatives.mid(0, limit); }
  void dropDanglingRelations(const QString&) override { ++dropped; }

  // Returns a pointer into assets, which a later appending save can invalidate.
  const Asset* byTitle(const QString& title) const {
    for (const Asset& a : assets)
      if (a.title == title) return &a;
    return nullptr;
  }
};

// Answers from a script; deferred answers wait until the test releases them.
class FakeModel {
 public:
  // The default answer is well-formed but empty.
  std::function<host::Result<QString>(const QString& user)> answer = [](const QString&) {
    return host::Result<QString>::success(QStringLiteral(R"({"entities":[],"relations":[]})"));
  };
  // When deferred is set, each request is queued with its callback so a test can finish chapters
  // one at a time.
  bool deferred = false;
  QStringList systems, users;
  std::deque<std::pair<QString, ExtractionDone>> waiting;

  // The returned function captures this, so the model must outlive the run. Runner guarantees that
  // by declaring model before run.
  ExtractionModelCall call() {
    return [this](const QString& system, const QString& user, ExtractionDone done) {
      systems << system;
      users << user;
      if (deferred)
        waiting.emplace_back(user, std::move(done));
      else
        done(answer(user));
    };
  }
  // The answer is computed at release time from the current answer function. Calling done may make
  // the run send the next chapter, which lands back in waiting.
  void releaseOne() {
    auto [user, done] = std::move(waiting.front());
    waiting.pop_front();
    done(answer(user));
  }
};

// Repeats a single BMP character, so the character count equals the UTF-16 length.
QString filler(int chars) { return QString(chars, QChar(u'文')); }

// Produces ids c1..cn, titles 第n章 and one paragraph each. The default of 300 characters is above
// the 200-character floor that the skip test probes.
QList<ExtractChapter> chapters(int n, int chars = 300) {
  QList<ExtractChapter> out;
  for (int i = 1; i <= n; ++i)
    out.append({QStringLiteral("c%1").arg(i), QStringLiteral("第%1章").arg(i),
                QStringLiteral("<p>%1</p>").arg(filler(chars))});
  return out;
}

// Wires an ExtractionRun to the fake store, the fake model and a manual clock, and records the
// progress texts, the final result and the last usage event. backend, model and clock are declared
// before run because run is built from references to them.
struct Runner {
  FakeBackend backend;
  FakeModel model;
  testing::ManualClock clock{1767225600000};
  ExtractionRun run{backend, model.call(), clock};
  QStringList progress;
  std::optional<ExtractRunResult> result;
  QJsonObject usage;
  Runner() {
    int n = 0;
    // The lambda mutates its own copy of n, so ids come out as new1, new2, … in creation order.
    run.makeId = [n](qint64) mutable { return QStringLiteral("new%1").arg(++n); };
    run.onProgress = [this](const ExtractProgress& p) { progress << extractProgressText(p); };
    run.onFinished = [this](const ExtractRunResult& r) { result = r; };
    // Flattens the last usage event into one object: the meta fields plus the event name and
    // value.
    run.onUsage = [this](const QString& event, double value, const QJsonObject& meta) {
      usage = meta;
      usage.insert(QStringLiteral("event"), event);
      usage.insert(QStringLiteral("value"), value);
    };
  }
  // Assumes the run finishes inside start, which holds only when the model answers at once. With a
  // deferred model the result is not set yet and qFatal aborts.
  ExtractRunResult runAll(const QList<ExtractChapter>& list) {
    result.reset();
    progress.clear();
    if (!run.start(QStringLiteral("w1"), list)) qFatal("run refused");
    if (!result) qFatal("run did not finish");
    return *result;
  }
};

}  // namespace

class TestBibleExtraction : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A print is a hex hash, a colon and the length in UTF-16 units. The empty row fixes the hash of
  // no input. The surrogate-pair row takes the hash part from the function itself and checks only
  // the length.
  void fingerprints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("print");
    QTest::newRow("empty") << QString() << QStringLiteral("811c9dc5:0");
    QTest::newRow("two characters") << QStringLiteral("沈砚") << QStringLiteral("61f72d7:2");
    QTest::newRow("ascii") << QStringLiteral("a") << QStringLiteral("e40c292c:1");
    QTest::newRow("surrogate pair counts two units")
        << QStringLiteral("𠀀")
        << QStringLiteral("%1:2").arg(fingerprint(QStringLiteral("𠀀")).section(u':', 0, 0));
  }
  void fingerprints() {
    QFETCH(QString, text);
    QFETCH(QString, print);
    QCOMPARE(fingerprint(text), print);
  }

  // The whole prompt text is compared, so any change to its wording must be made here as well.
  void systemPromptIsTheFixedText() {
    const QString expected = QStringLiteral(
        "你是长篇小说的设定抽取器。给你一章正文，抽出这一章里真正成立的东西，输出 JSON，不要任何解释文字。\n"
        "\n"
        "实体类型只能是：character（人物）/ location（地点）/ faction（势力 / 门派 / 朝廷机构）/ "
        "item（物品，有名字且重要的）/ "
        "skill（功法 / 技艺 / 术法）/ event（事件，有名字的历史或剧情事件）。\n"
        "\n"
        "规则：\n"
        "1. 只抽正文里确实出现过的。没名字的路人、一笔带过的背景不抽。\n"
        "2. 人物的别名一并给出（字、号、官职称呼、他人叫法），写在 aliases 里。\n"
        "3. summary 一句话，不超过 60 字，写正文里能支撑的事实，不要发挥。\n"
        "4. 关系只写明确成立的：师徒、父子、夫妻、兄弟、敌对、上下级、同僚、主仆。关系两端必须是你在 "
        "entities 里给出的名字。\n"
        "5. confidence 给 0 到 1，把握不足的往下压。\n"
        "6. 宁缺毋滥。这一章没什么就返回空数组。\n"
        "\n"
        "JSON 形状：\n"
        R"({"entities":[{"name":"","type":"character","aliases":[],"summary":"","confidence":0.8}],)"
        "\n"
        R"( "relations":[{"from":"","to":"","relation":"师徒"}]})");
    QCOMPARE(extractionSystemPrompt(), expected);
  }

  // A blank title becomes a placeholder. extractionContent turns CRLF into LF and trims the
  // surrounding line breaks. When names exist, the context block goes before the title.
  void userMessages() {
    const ExtractionContext none;
    QCOMPARE(extractionUserMessage(none, QStringLiteral("  "),
                                   extractionContent(QStringLiteral("\r\n<p>a\r\nb</p>\r\n"))),
             QStringLiteral("章节标题：（无题）\n\n正文：\n<p>a\nb</p>"));

    ExtractionContext both{{QStringLiteral("沈砚"), QStringLiteral("子远")}, {QStringLiteral("路人甲")}};
    QCOMPARE(extractionUserMessage(both, QStringLiteral("第一章 雪夜"), QStringLiteral("正文")),
             QStringLiteral("【本作品资料库已有，不要重复报告】\n沈砚、子远\n【以下名字以前抽错了，这一章即使"
                            "出现也不要抽】\n路人甲\n\n"
                            "章节标题：第一章 雪夜\n\n正文：\n正文"));
    // The known-names header appears even when there are no known names; only its names line is
    // left out.
    ExtractionContext onlyRejected{{}, {QStringLiteral("甲"), QStringLiteral("乙")}};
    QCOMPARE(extractionContextBlock(onlyRejected),
             QStringLiteral("【本作品资料库已有，不要重复报告】\n【以下名字以前抽错了，这一章即使出现也不要抽"
                            "】\n甲、乙\n\n"));

    // The text is cut at 6000 characters, counted in code points.
    const QString longText = QStringLiteral("𠀀") + filler(6100);
    const QString user = extractionUserMessage(none, QStringLiteral("长"), longText);
    // The leading surrogate pair is one code point, so the kept text is that pair plus 5999
    // fillers. That is 6000 code points but 6001 UTF-16 units, hence the + 2 + 5999 in the size
    // check.
    QVERIFY(user.endsWith(filler(5999)));
    QCOMPARE(user.size(), QStringLiteral("章节标题：长\n\n正文：\n").size() + 2 + 5999);
  }

  // Ignored cards and blank aliases are left out of the known names. Titles and aliases are added
  // in card order.
  void contextLeavesOutIgnoredAndStopsAt200() {
    QList<Asset> assets = {
        card("a", QStringLiteral("沈砚"), Review::Confirmed, {QStringLiteral("子远"), QStringLiteral(" ")}),
        card("b", QStringLiteral("柳三"), Review::Ignored, {QStringLiteral("三郎")}),
        card("c", QStringLiteral("顾七"), Review::Pending)};
    ExtractionContext c = extractionContext(assets, {QStringLiteral("路人甲")});
    QCOMPARE(c.known, (QStringList{QStringLiteral("沈砚"), QStringLiteral("子远"), QStringLiteral("顾七")}));
    QCOMPARE(c.negatives, QStringList{QStringLiteral("路人甲")});

    QList<Asset> many;
    QStringList rejected;
    for (int i = 0; i < 150; ++i) {
      many << card(QString::number(i), QStringLiteral("名%1").arg(i), Review::Confirmed,
                   {QStringLiteral("别%1").arg(i)});
      rejected << QStringLiteral("错%1").arg(i);
    }
    c = extractionContext(many, rejected);
    // 150 cards give 300 names, cut at 200. The first 100 cards each contribute a title and an
    // alias, so the last name kept is the alias of card 99.
    QCOMPARE(c.known.size(), 200);
    QCOMPARE(c.known.last(), QStringLiteral("别99"));
    // Rejected names are capped separately, at 50.
    QCOMPARE(c.negatives.size(), 50);
  }

  // None of these rows yields an object with an entities list, so parseExtraction returns nullopt
  // rather than an empty answer.
  void unusableAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("prose") << QStringLiteral("这一章没有新设定。");
    QTest::newRow("array") << QStringLiteral("[1,2]");
    QTest::newRow("other object") << QStringLiteral(R"({"names":["沈砚"]})");
    QTest::newRow("entities not a list") << QStringLiteral(R"({"entities":{"name":"沈砚"}})");
    QTest::newRow("broken json") << QStringLiteral(R"({"entities":[{"name":"沈砚")");
  }
  void unusableAnswers() {
    QFETCH(QString, answer);
    QVERIFY(!parseExtraction(answer).has_value());
  }

  // Code fences around the JSON are tolerated. Empty lists are a usable answer, which is different
  // from the unusable cases above.
  void emptyAnswerIsUsable() {
    const auto a = parseExtraction(QStringLiteral("```json\n{\"entities\":[],\"relations\":[]}\n```"));
    QVERIFY(a.has_value());
    QVERIFY(a->entities.isEmpty());
    QVERIFY(a->relations.isEmpty());
  }

  // Text around the object is ignored and names are trimmed. Entities with empty or over-long
  // names are dropped, and a repeated name keeps only its first entry. Aliases lose blanks, the
  // entity's own name and over-long entries, and summaries are cut to 120 characters.
  void parsesEntities() {
    const QString answer = QStringLiteral(R"(好的：{"entities":[
      {"name":" 沈砚 ","type":"character","aliases":["子远"," ","沈砚","十三个字的别名真的太长太长了","a","b","c","d","e"],
       "summary":"%1","confidence":0},
      {"name":"沈砚","type":"location","confidence":0.9},
      {"name":"十三个字的名字真的太长太长了","type":"item"},
      {"name":"","type":"item"},
      {"name":"雁门关","type":"place","confidence":1.7},
      {"name":"青冥剑","type":"item","confidence":"高"},
      {"name":"玄冰诀","type":"skill","confidence":-0.5},
      {"name":"顾七","type":"character","confidence":0.35}],
     "relations":[{"from":"沈砚","to":"顾七","relation":" 主仆 "},
      {"from":"沈砚","to":"路人","relation":"敌对"},
      {"from":"沈砚","to":"沈砚","relation":"自省"},
      {"from":"顾七","to":"沈砚","relation":" "},
      {"from":"顾七","to":"雁门关","relation":"一二三四五六七八九十一二三"}]}
    以上。)")
                               .arg(filler(130));
    const auto a = parseExtraction(answer);
    QVERIFY(a.has_value());
    QStringList names;
    for (const ExtractedEntity& e : a->entities) names << e.name;
    QCOMPARE(names, (QStringList{QStringLiteral("沈砚"), QStringLiteral("雁门关"), QStringLiteral("青冥剑"),
                                 QStringLiteral("玄冰诀"), QStringLiteral("顾七")}));
    const ExtractedEntity& first = a->entities[0];
    QCOMPARE(first.aliases, (QStringList{QStringLiteral("子远"), QStringLiteral("a"), QStringLiteral("b"),
                                         QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}));
    QCOMPARE(first.summary, filler(120));
    // A confidence of exactly 0 reads as missing and becomes 0.6. By contrast, -0.5 is clamped to
    // 0 and 1.7 is clamped to 1.
    QCOMPARE(first.confidence, 0.6);
    QCOMPARE(a->entities[1].type, EntityType::Character);  // unknown type word
    QCOMPARE(a->entities[1].confidence, 1.0);
    QCOMPARE(a->entities[2].type, EntityType::Item);
    QCOMPARE(a->entities[2].confidence, 0.6);  // not a number
    QCOMPARE(a->entities[3].confidence, 0.0);
    QCOMPARE(a->entities[4].confidence, 0.35);
    // Of the five relations, three are dropped: one has an end that is not an entity of the
    // answer, one links a name to itself and one has a blank relation. The last kept relation is
    // cut to twelve characters.
    QCOMPARE(a->relations.size(), 2);
    QCOMPARE(a->relations[0],
             (ExtractedRelation{QStringLiteral("沈砚"), QStringLiteral("顾七"), QStringLiteral("主仆")}));
    QCOMPARE(a->relations[1].relation, QStringLiteral("一二三四五六七八九十一二"));
  }

  void keepsFirstFortyEach() {
    QStringList items, rels;
    for (int i = 0; i < 45; ++i) {
      items << QStringLiteral(R"({"name":"人%1"})").arg(i);
      rels << QStringLiteral(R"({"from":"人0","to":"人%1","relation":"同僚"})").arg(i + 1);
    }
    const auto a = parseExtraction(
        QStringLiteral(R"({"entities":[%1],"relations":[%2]})").arg(items.join(u','), rels.join(u',')));
    // The 45 relations run from 人0 to 人1..人45. Only 人0..人39 survive as entities, so only the
    // relations to 人1..人39 remain.
    QCOMPARE(a->entities.size(), 40);
    QCOMPARE(a->entities.last().name, QStringLiteral("人39"));
    QCOMPARE(a->relations.size(), 39);  // ends beyond the first forty entities are not names of the answer
  }

  // Characters become character cards with no category. Other types become setting cards whose
  // category follows the type, except that a name or summary read as a rule gets the rules
  // category. A location keeps its place category even when its name looks like a rule.
  void entityKinds_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("category");
    QTest::newRow("character") << int(EntityType::Character) << QStringLiteral("沈砚") << QString()
                               << int(AssetKind::Character) << QString();
    QTest::newRow("location") << int(EntityType::Location) << QStringLiteral("雁门") << QString()
                              << int(AssetKind::Setting) << QStringLiteral("地理");
    QTest::newRow("faction") << int(EntityType::Faction) << QStringLiteral("青帮") << QString()
                             << int(AssetKind::Setting) << QStringLiteral("势力");
    QTest::newRow("item") << int(EntityType::Item) << QStringLiteral("青冥剑") << QString()
                          << int(AssetKind::Setting) << QStringLiteral("物品");
    QTest::newRow("skill") << int(EntityType::Skill) << QStringLiteral("玄冰诀") << QString()
                           << int(AssetKind::Setting) << QStringLiteral("功法");
    QTest::newRow("event") << int(EntityType::Event) << QStringLiteral("雪夜之变") << QString()
                           << int(AssetKind::Setting) << QStringLiteral("事件");
    QTest::newRow("item that is a rule") << int(EntityType::Item) << QStringLiteral("禁武令") << QString()
                                         << int(AssetKind::Setting) << QStringLiteral("规则");
    QTest::newRow("event read as a rule by its summary")
        << int(EntityType::Event) << QStringLiteral("秋试") << QStringLiteral("三年一度的科举")
        << int(AssetKind::Setting) << QStringLiteral("规则");
    QTest::newRow("location stays a place") << int(EntityType::Location) << QStringLiteral("律院")
                                            << QString() << int(AssetKind::Setting) << QStringLiteral("地理");
  }
  void entityKinds() {
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, summary);
    QFETCH(int, kind);
    QFETCH(QString, category);
    const KindAndCategory kc = kindForEntity(entity(name, EntityType(type), {}, summary));
    QCOMPARE(int(kc.kind), kind);
    QCOMPARE(kc.category, category);
  }

  // Existing cards: a pending one takes the longer summary, a confirmed or ignored one keeps
  // its body and status and only gains aliases; a name found through an alias, or a card
  // whose title is among the entity's aliases, is the same card; new cards join the index.
  void mergePlan() {
    const QList<Asset> existing = {
        card("p", QStringLiteral("顾七"), Review::Pending, {}, QStringLiteral("短")),
        card("k", QStringLiteral("沈砚"), Review::Confirmed, {QStringLiteral("子远")},
             QStringLiteral("作者写的")),
        card("i", QStringLiteral("柳三"), Review::Ignored),
        card("t", QStringLiteral("雁门关"), Review::Confirmed, {}, QStringLiteral("边关")),
        card("q", QStringLiteral("无变"), Review::Pending, {QStringLiteral("旧名")},
             QStringLiteral("一段很长的旧说明")),
    };
    ExtractionAnswer answer;
    // 顾七 matches pending p by title and 子远 reaches k through k's alias. 柳三 matches ignored i, 雁关
    // reaches t because its alias is t's title, and 无变 matches q with nothing new. 青冥剑 becomes a
    // new card, 青冥 then matches that card's alias, and 陆远 is new.
    answer.entities = {
        entity(QStringLiteral("顾七"), EntityType::Character, {}, QStringLiteral("沈家的老仆人")),
        entity(QStringLiteral("子远"), EntityType::Character, {QStringLiteral("沈公子")},
               QStringLiteral("一个比作者写的更长的概括")),
        entity(QStringLiteral("柳三"), EntityType::Character, {QStringLiteral("三郎")},
               QStringLiteral("更长的概括文字")),
        entity(QStringLiteral("雁关"), EntityType::Location, {QStringLiteral("雁门关")},
               QStringLiteral("北境关隘")),
        entity(QStringLiteral("无变"), EntityType::Character, {QStringLiteral("旧名")}, QStringLiteral("短")),
        entity(QStringLiteral("青冥剑"), EntityType::Item, {QStringLiteral("青冥")},
               QStringLiteral("沈家旧剑")),
        entity(QStringLiteral("青冥"), EntityType::Item, {QStringLiteral("神剑")}),
        entity(QStringLiteral("陆远"), EntityType::Character),
    };
    answer.relations = {{QStringLiteral("顾七"), QStringLiteral("子远"), QStringLiteral("主仆")},
                        {QStringLiteral("陆远"), QStringLiteral("青冥"), QStringLiteral("持有")}};
    // The callback hands out ids in creation order, n1 then n2.
    int n = 0;
    const ExtractionMerge m =
        planExtractionMerge(existing, answer, QStringLiteral("w1"), QStringLiteral("c9"), 777,
                            [&] { return QStringLiteral("n%1").arg(++n); });
    QCOMPARE(m.added, 2);
    QCOMPARE(m.merged, 4);  // 顾七, 沈砚, 柳三, and 青冥剑 once more for 神剑
    QHash<QString, Asset> saved;
    QStringList order;
    for (const Asset& a : m.saves) {
      saved.insert(a.id, a);
      order << a.id;
    }
    // 雁门关 (confirmed, no new alias, a longer summary) and 无变 (nothing new) are not saved.
    QCOMPARE(order, (QStringList{QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("i"),
                                 QStringLiteral("n1"), QStringLiteral("n2")}));
    QCOMPARE(saved["p"].body, QStringLiteral("沈家的老仆人"));
    QCOMPARE(saved["p"].status, Review::Pending);
    QCOMPARE(saved["p"].updatedAt, 777);
    QCOMPARE(saved["k"].body, QStringLiteral("作者写的"));
    // k gains the entity's alias 沈公子. 子远 is not added again because k already has it.
    QCOMPARE(saved["k"].aliases, (QStringList{QStringLiteral("子远"), QStringLiteral("沈公子")}));
    QCOMPARE(saved["k"].status, Review::Confirmed);
    QCOMPARE(saved["i"].status, Review::Ignored);
    QCOMPARE(saved["i"].body, QString());
    // The ignored card keeps its empty body even though a summary arrived, but it still gains 三郎.
    QCOMPARE(saved["i"].aliases, QStringList{QStringLiteral("三郎")});

    const Asset& sword = saved["n1"];
    QCOMPARE(sword.title, QStringLiteral("青冥剑"));
    QCOMPARE(sword.kind, AssetKind::Setting);
    // Setting cards carry a category and a scope field, while character cards carry none, as
    // person shows.
    QCOMPARE(sword.fields, (QMap<QString, QString>{{QStringLiteral("category"), QStringLiteral("物品")},
                                                   {QStringLiteral("scope"), QStringLiteral("全书")}}));
    QCOMPARE(sword.aliases, (QStringList{QStringLiteral("青冥"), QStringLiteral("神剑")}));
    QCOMPARE(sword.tags, QStringLiteral("建库"));
    QCOMPARE(sword.status, Review::Pending);
    QCOMPARE(sword.confidence, 0.8);
    // The chapter passed to the plan becomes the first chapter of each new card.
    QCOMPARE(sword.firstChapterId, QStringLiteral("c9"));
    QCOMPARE(sword.workId, QStringLiteral("w1"));
    QCOMPARE(sword.ord, 777);
    QCOMPARE(sword.createdAt, 777);
    const Asset& person = saved["n2"];
    QCOMPARE(person.kind, AssetKind::Character);
    QVERIFY(person.fields.isEmpty());

    // Relation ends resolve through the same index as entities: 子远 resolves to k and 青冥 to n1.
    QCOMPARE(m.relations.size(), 2);
    QCOMPARE(m.relations[0].fromId, QStringLiteral("p"));
    QCOMPARE(m.relations[0].toId, QStringLiteral("k"));
    QCOMPARE(m.relations[0].status, Review::Pending);
    QCOMPARE(m.relations[1].fromId, QStringLiteral("n2"));
    QCOMPARE(m.relations[1].toId, QStringLiteral("n1"));
    QStringList mentions;
    for (const Mention& x : m.mentions) mentions << x.assetId + u'=' + x.surface;
    // Every entity leaves a mention in answer order with the surface text as written. That
    // includes t and q, which cause no save.
    QCOMPARE(mentions,
             (QStringList{QStringLiteral("p=顾七"), QStringLiteral("k=子远"), QStringLiteral("i=柳三"),
                          QStringLiteral("t=雁关"), QStringLiteral("q=无变"), QStringLiteral("n1=青冥剑"),
                          QStringLiteral("n1=青冥"), QStringLiteral("n2=陆远")}));
  }

  void mergeTakesTheFirstCardInListOrder() {
    // The later card owns the title, the earlier one the alias: list order decides.
    const QList<Asset> existing = {
        card("x", QStringLiteral("沈郎"), Review::Confirmed, {QStringLiteral("沈砚")}),
        card("y", QStringLiteral("沈砚"), Review::Confirmed)};
    ExtractionAnswer answer;
    answer.entities = {entity(QStringLiteral("沈砚"))};
    const ExtractionMerge m = planExtractionMerge(existing, answer, QStringLiteral("w"), QStringLiteral("c"),
                                                  1, [] { return QString(); });
    // x wins because it comes first in the list, even though y's title matches exactly.
    QCOMPARE(m.mentions.value(0).assetId, QStringLiteral("x"));
    // x is confirmed and gains nothing, so nothing is saved. merged counts only matches that
    // change a card.
    QVERIFY(m.saves.isEmpty());
    QCOMPARE(m.merged, 0);
  }

  // --- whole runs

  void shortAndUnchangedChaptersAreSkipped() {
    Runner r;
    QList<ExtractChapter> list = chapters(3);
    list[1].content = QStringLiteral("\r\n  ") + filler(199) + QStringLiteral("\r\n");  // 199 after clean-up
    // Content of exactly 200 characters is processed, so only content shorter than 200 is skipped.
    list[2].content = filler(200);
    // Only chapter 1 yields an entity; chapter 3 gets an empty but valid answer.
    r.model.answer = [](const QString& user) {
      return host::Result<QString>::success(
          user.contains(QStringLiteral("第1章"))
              ? QStringLiteral(R"({"entities":[{"name":"沈砚","type":"character"}]})")
              : QStringLiteral(R"({"entities":[]})"));
    };
    ExtractRunResult first = r.runAll(list);
    // The fields are done, failed, skipped, added, merged and relations, in the order
    // runSummaryText uses. Here two chapters are done, chapter 2 is skipped as too short and one
    // card is added.
    QCOMPARE(first, (ExtractRunResult{2, 0, 1, 1, 0, 0}));
    QCOMPARE(r.model.users.size(), 2);
    // A chapter that is too short gets the same "unchanged, skipped" line as an unchanged one.
    QCOMPARE(r.progress, (QStringList{QStringLiteral("第 1/3 章「第1章」＋1 条 · 关系 0"),
                                      QStringLiteral("第 2/3 章「第2章」内容没变，跳过"),
                                      QStringLiteral("第 3/3 章「第3章」＋0 条 · 关系 0")}));
    QCOMPARE(runSummaryText(first),
             QStringLiteral("抽完：成功 2 章，跳过 1 章（内容没变或太短）；新增 1 条待审、关系 0 条"));
    // The stored print is of the chapter text, so identical text is skipped on the next run.
    QCOMPARE(r.backend.prints.value(QStringLiteral("c3")), fingerprint(filler(200)));
    QCOMPARE(r.backend.mentions.value(QStringLiteral("c1")).value(0).surface, QStringLiteral("沈砚"));
    // Dangling relations are dropped once per run, not once per chapter.
    QCOMPARE(r.backend.dropped, 1);
    // value is the number of chapters done.
    QCOMPARE(r.usage, (QJsonObject{{QStringLiteral("event"), QStringLiteral("extract_run")},
                                   {QStringLiteral("value"), 2},
                                   {QStringLiteral("added"), 1},
                                   {QStringLiteral("merged"), 0},
                                   {QStringLiteral("skipped"), 1},
                                   {QStringLiteral("failed"), 0},
                                   {QStringLiteral("relations"), 0}}));
    // The known names of a run come from the cards as they were when it started.
    QVERIFY(!r.model.users[1].contains(QStringLiteral("【本作品资料库已有")));

    // Nothing changed: the second run asks the model nothing.
    const ExtractRunResult second = r.runAll(list);
    // All three are skipped: c1 and c3 because their prints match, and c2 because it is still too
    // short.
    QCOMPARE(second, (ExtractRunResult{0, 0, 3, 0, 0, 0}));
    QCOMPARE(r.model.users.size(), 2);
    // An edited chapter is eligible again, and the known names now include the first card.
    list[0].content += QStringLiteral("<p>又一段</p>");
    QCOMPARE(r.runAll(list).done, 1);
    // The card added by the first run now appears in the known-names block.
    QVERIFY(r.model.users.last().startsWith(QStringLiteral("【本作品资料库已有，不要重复报告】\n沈砚\n\n")));
  }

  void stopEndsAfterTheChapterInFlight() {
    Runner r;
    r.model.deferred = true;
    r.model.answer = [](const QString& user) {
      // Takes the number from the title line so each chapter yields its own name, 人n.
      const QString n = user.section(QStringLiteral("章节标题：第"), 1).section(u'章', 0, 0);
      return host::Result<QString>::success(QStringLiteral(R"({"entities":[{"name":"人%1"}]})").arg(n));
    };
    QVERIFY(r.run.start(QStringLiteral("w1"), chapters(10)));
    // A second start while a run is active is refused and sends nothing.
    QVERIFY(!r.run.start(QStringLiteral("w1"), chapters(1)));  // one run at a time
    r.model.releaseOne();
    r.model.releaseOne();
    // Chapters are sent one at a time. Each release triggers the next request, so after two
    // releases the third is the one waiting.
    QCOMPARE(r.model.waiting.size(), size_t(1));  // the third chapter is in flight
    // stop does not cancel the request already sent; the result waits for it.
    r.run.stop();
    QVERIFY(r.run.stopping());
    QVERIFY(!r.result);
    r.model.releaseOne();  // the third chapter finishes and is merged
    QVERIFY(r.result);
    QVERIFY(r.model.waiting.empty());
    // Three chapters are done with three cards added. The seven chapters never sent count as
    // neither skipped nor failed.
    QCOMPARE(*r.result, (ExtractRunResult{3, 0, 0, 3, 0, 0}));
    QVERIFY(r.backend.byTitle(QStringLiteral("人3")));
    // Only finished chapters are marked, so the other seven stay eligible for the next run.
    QCOMPARE(r.backend.prints.size(), 3);
    QCOMPARE(runSummaryText(*r.result), QStringLiteral("抽完：成功 3 章；新增 3 条待审、关系 0 条"));
    QVERIFY(!r.run.running());
  }

  // The rows cover a failed model call, an answer in the wrong form, unreadable cards and a card
  // that cannot be saved.
  void failedChaptersAreTriedAgain_data() {
    QTest::addColumn<bool>("modelError");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("failReads");
    QTest::addColumn<bool>("failSaves");
    QTest::newRow("model error") << true << QString() << false << false;
    QTest::newRow("answer not JSON") << false << QStringLiteral("抱歉，我无法完成。") << false << false;
    QTest::newRow("JSON of another shape")
        << false << QStringLiteral(R"({"result":"none"})") << false << false;
    QTest::newRow("cards unreadable")
        << false << QStringLiteral(R"({"entities":[{"name":"沈砚"}]})") << true << false;
    QTest::newRow("card not saved") << false << QStringLiteral(R"({"entities":[{"name":"沈砚"}]})") << false
                                    << true;
  }
  void failedChaptersAreTriedAgain() {
    QFETCH(bool, modelError);
    QFETCH(QString, answer);
    QFETCH(bool, failReads);
    QFETCH(bool, failSaves);
    Runner r;
    r.backend.failReads = failReads;
    r.backend.failSaves = failSaves;
    r.model.answer = [&](const QString&) {
      return modelError ? host::Result<QString>::failure(QStringLiteral("请求超时"))
                        : host::Result<QString>::success(answer);
    };
    // Each failed chapter logs one warning, and a warning that is never emitted fails the test.
    for (int i = 0; i < 2; ++i)
      QTest::ignoreMessage(
          QtWarningMsg, QRegularExpression(QStringLiteral("^\\[extract\\] 章节抽取失败 第%1章 ").arg(i + 1)));
    const ExtractRunResult first = r.runAll(chapters(2));
    // Both chapters fail and neither is marked, which is what lets the second run retry them.
    QCOMPARE(first, (ExtractRunResult{0, 2, 0, 0, 0, 0}));
    QVERIFY(r.backend.prints.isEmpty());
    // A failed chapter's progress line shows zero counts rather than an error.
    QCOMPARE(r.progress.value(0), QStringLiteral("第 1/2 章「第1章」＋0 条 · 关系 0"));
    QCOMPARE(runSummaryText(first), QStringLiteral("抽完：成功 0 章，失败 2 章；新增 0 条待审、关系 0 条"));

    r.backend.failReads = false;
    r.backend.failSaves = false;
    r.model.answer = [](const QString&) {
      return host::Result<QString>::success(QStringLiteral(R"({"entities":[{"name":"沈砚"}]})"));
    };
    const ExtractRunResult second = r.runAll(chapters(2));
    // Only one card is added. Chapter 2's 沈砚 matches the card made for chapter 1 but changes
    // nothing, so merged stays 0.
    QCOMPARE(second, (ExtractRunResult{2, 0, 0, 1, 0, 0}));
    QCOMPARE(r.backend.prints.size(), 2);
  }

  void ignoredNamesStayIgnored() {
    Runner r;
    r.backend.assets = {
        card("i", QStringLiteral("柳三"), Review::Ignored),
        card("k", QStringLiteral("沈砚"), Review::Confirmed, {}, QStringLiteral("作者写的小传"))};
    r.backend.negatives = {QStringLiteral("路人甲")};
    r.model.answer = [](const QString&) {
      // 柳三 matches the ignored card by title, and 沈砚之 reaches k through its alias 沈砚. Neither
      // creates a card.
      return host::Result<QString>::success(QStringLiteral(
          R"({"entities":[{"name":"柳三","aliases":["三郎"],"summary":"很长很长的一句概括文字"},
                          {"name":"沈砚之","aliases":["沈砚"],"summary":"比作者写的小传还要更长的一句概括"}],
              "relations":[{"from":"柳三","to":"沈砚之","relation":"敌对"}]})"));
    };
    const ExtractRunResult res = r.runAll(chapters(1));
    // The one merged card is i, which gains 三郎. k is not counted because a name matched through
    // its alias is not added to k as an alias.
    QCOMPARE(res, (ExtractRunResult{1, 0, 0, 0, 1, 1}));
    QCOMPARE(r.backend.assets.size(), 2);
    const Asset* ignored = r.backend.byTitle(QStringLiteral("柳三"));
    QCOMPARE(ignored->status, Review::Ignored);
    QCOMPARE(ignored->aliases, QStringList{QStringLiteral("三郎")});
    const Asset* own = r.backend.byTitle(QStringLiteral("沈砚"));
    QCOMPARE(own->body, QStringLiteral("作者写的小传"));
    // Both ends of the relation resolve to existing ids, including the ignored card.
    QCOMPARE(r.backend.relations.value(0).fromId, QStringLiteral("i"));
    QCOMPARE(r.backend.relations.value(0).toId, QStringLiteral("k"));
    // The first four lines are the context block. The ignored 柳三 is absent from the known names,
    // and the store's negatives follow.
    QCOMPARE(r.model.users.value(0).section(u'\n', 0, 3),
             QStringLiteral("【本作品资料库已有，不要重复报告】\n沈砚\n【以下名字以前抽错了，这一章即使出现也"
                            "不要抽】\n路人甲"));
    QCOMPARE(r.model.systems.value(0), extractionSystemPrompt());
  }

  // runSummaryText leaves out the failed and skipped parts when they are zero, as the earlier
  // summaries show, and includes them when they are not.
  void panelTexts() {
    QCOMPARE(extractIdleText(12),
             QStringLiteral("按章抽人物 / 地点 / 势力 / 物品 / 功法 / 事件，抽出来的先进待审 · 共 12 章"));
    QCOMPARE(extractOfferText(40), QStringLiteral("这本书 40 章，整本抽取会调用模型 40 次"));
    QCOMPARE(extractPreparingText(3), QStringLiteral("准备抽取 3 章…"));
    // An empty error text is shown as an unknown error.
    QCOMPARE(extractInterruptedText(QString()), QStringLiteral("抽取中断：未知错误"));
    QCOMPARE(
        runSummaryText({4, 1, 2, 5, 0, 3}),
        QStringLiteral("抽完：成功 4 章，失败 1 章，跳过 2 章（内容没变或太短）；新增 5 条待审、关系 3 条"));
  }
};

PENVALE_TEST_MAIN(TestBibleExtraction)
#include "tst_bible_extraction.moc"
