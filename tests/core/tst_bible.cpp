/*
 * Checks the bible's JSON readers and writers, and derivedStatus. Assets, foreshadows and anchors
 * read from old or damaged rows fall back to fixed defaults: unknown words, text-encoded JSON and
 * wrong types are tolerated. Written records read back equal. derivedStatus follows the anchors a
 * foreshadow holds unless it has been abandoned.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "core/bible.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::bible;

class TstBible : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rowsReadLeniently();
  void foreshadowRoundTrip();
  void anchorsWithoutTextAreNone();
  void derivedStatusFollowsAnchors();
};

void TstBible::rowsReadLeniently() {
  // What older rows and copies hold: JSON columns as text, unknown words, missing numbers.
  const QJsonObject row{{"id", "a1"},
                        {"kind", "villain"},
                        {"title", "沈砚"},
                        {"fields", "{\"role\":\"主角\",\"age\":17}"},
                        {"aliases", "[\"子远\",\"  \",3]"},
                        {"status", "maybe"}};
  const Asset a = assetFromJson(row);
  // The expected defaults: a missing workId reads as "main", the unknown kind villain as Setting,
  // the unknown status maybe as Confirmed, and a missing confidence as 1.0.
  QCOMPARE(a.workId, QStringLiteral("main"));
  QCOMPARE(a.kind, AssetKind::Setting);
  QCOMPARE(a.status, Review::Confirmed);
  QCOMPARE(a.confidence, 1.0);
  QCOMPARE(a.fields.value("role"), QStringLiteral("主角"));
  // fields stored as a JSON string is parsed, and the number 17 becomes the text "17". In aliases,
  // the blank entry and the number 3 are dropped.
  QCOMPARE(a.fields.value("age"), QStringLiteral("17"));
  QCOMPARE(a.aliases, QStringList{QStringLiteral("子远")});
  // An unparseable fields string and aliases given as an object give empty results rather than
  // failing the read.
  QCOMPARE(assetFromJson(QJsonObject{{"fields", "not json"}, {"aliases", "{}"}}).fields.size(), 0);
  // Writing and reading back must give an equal asset, defaults included.
  QCOMPARE(assetFromJson(assetToJson(a)), a);
}

void TstBible::foreshadowRoundTrip() {
  Foreshadow f;
  f.id = "f1";
  f.title = "炉中火";
  f.kind = FsKind::Ability;
  f.importance = FsImportance::Main;
  f.redHerring = true;
  f.plant = TextAnchor{"c1", "火光一闪", 2, 3, "夜 · 炉房"};
  f.hints = {TextAnchor{"c2", "又见火光", 0, 0, {}}};
  f.review = Review::Pending;
  const QJsonObject o = foreshadowToJson(f);
  // redHerring is written as a JSON boolean, and the missing payoff as an explicit null.
  QVERIFY(o.value("redHerring").isBool());
  QVERIFY(o.value("payoff").isNull());
  QCOMPARE(foreshadowFromJson(o), f);
  // Copies written before the boolean, and words this version does not know.
  const Foreshadow old = foreshadowFromJson(
      QJsonObject{{"redHerring", 1}, {"kind", "x"}, {"importance", "y"}, {"status", "z"}, {"review", "w"}});
  // The number 1 reads as true. The unknown words fall back to Object, Sub, Plan and Confirmed
  // respectively.
  QVERIFY(old.redHerring);
  QCOMPARE(old.kind, FsKind::Object);
  QCOMPARE(old.importance, FsImportance::Sub);
  QCOMPARE(old.status, FsStatus::Plan);
  QCOMPARE(old.review, Review::Confirmed);
}

void TstBible::anchorsWithoutTextAreNone() {
  // An anchor needs both a chapterId and a non-empty quote; an empty JSON string is not an anchor
  // either.
  QVERIFY(!anchorFromJson(QJsonObject{{"chapterId", "c1"}, {"quote", ""}}));
  QVERIFY(!anchorFromJson(QJsonObject{{"quote", "句子"}}));
  QVERIFY(!anchorFromJson(QJsonValue(QString())));
  // An anchor may also arrive as a string holding its JSON object; it is parsed like an object.
  const auto fromText = anchorFromJson(QJsonValue(QStringLiteral(
      "{\"chapterId\":\"c1\",\"quote\":\"句子\",\"occ\":1,\"scene\":{\"no\":0,\"head\":\"x\"}}")));
  QVERIFY(fromText);
  QCOMPARE(fromText->occ, 1);
  QCOMPARE(fromText->sceneNo, 0);  // a scene that is not positive is dropped
  QVERIFY(fromText->sceneHead.isEmpty());
  const auto longHead =
      anchorFromJson(QJsonObject{{"chapterId", "c1"},
                                 {"quote", "q"},
                                 {"scene", QJsonObject{{"no", 2}, {"head", QString(80, QChar(u'景'))}}}});
  // The scene head is cut to 60 characters, here from 80.
  QCOMPARE(longHead->sceneHead.size(), 60);
  // Hints without text are dropped from the list, not kept as blanks.
  const Foreshadow f = foreshadowFromJson(
      QJsonObject{{"hints", QJsonArray{QJsonObject{{"chapterId", "c1"}},
                                       QJsonObject{{"chapterId", "c1"}, {"quote", "q"}}}}});
  // Only the hint with a quote survives.
  QCOMPARE(f.hints.size(), 1);
}

void TstBible::derivedStatusFollowsAnchors() {
  Foreshadow f;
  // The status climbs Plan, Planted, Hinted, Paid as the plant, a hint and the payoff are set. An
  // explicitly abandoned status wins even when a payoff exists.
  QCOMPARE(derivedStatus(f), FsStatus::Plan);
  f.plant = TextAnchor{"c1", "q", 0, 0, {}};
  QCOMPARE(derivedStatus(f), FsStatus::Planted);
  f.hints.append(TextAnchor{"c2", "q", 0, 0, {}});
  QCOMPARE(derivedStatus(f), FsStatus::Hinted);
  f.payoff = TextAnchor{"c3", "q", 0, 0, {}};
  QCOMPARE(derivedStatus(f), FsStatus::Paid);
  f.status = FsStatus::Abandoned;
  QCOMPARE(derivedStatus(f), FsStatus::Abandoned);
}

PENVALE_TEST_MAIN(TstBible)
#include "tst_bible.moc"
