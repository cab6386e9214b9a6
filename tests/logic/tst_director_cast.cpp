// The cast picker's rules: which cards it offers, how a picked name joins a cast written by
// hand (separators, aliases) and the line naming the written names that count as a card.
#include <QTest>

#include "logic/continuity/director_cast.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// Shared by appending and resolutionLine. 沈砚 has the aliases 沈公子 and 子远, and 顾青 has none.
const QList<CastCard> kCards = {{u"沈砚"_qs, {u"沈公子"_qs, u"子远"_qs}}, {u"顾青"_qs, {}}};

// Status defaults to Confirmed, so each row only states what differs.
bible::Asset asset(bible::AssetKind kind, const QString& title,
                   bible::Review status = bible::Review::Confirmed, const QStringList& aliases = {}) {
  bible::Asset a;
  a.kind = kind;
  a.title = title;
  a.status = status;
  a.aliases = aliases;
  return a;
}

}  // namespace

class TestDirectorCast : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Only Character assets are offered. The Ignored one is dropped, while the Pending 顾青 is kept.
  // The blank title is dropped. Title and aliases are trimmed, and the blank alias is removed.
  void cardsAreTheLiveCharacters() {
    const QList<CastCard> cards =
        castCardsOf({asset(bible::AssetKind::Setting, u"渡口"_qs),
                     asset(bible::AssetKind::Character, u" 沈砚 "_qs, bible::Review::Confirmed,
                           {u" 沈公子"_qs, u"  "_qs}),
                     asset(bible::AssetKind::Character, u"周掌柜"_qs, bible::Review::Ignored),
                     asset(bible::AssetKind::Character, u"顾青"_qs, bible::Review::Pending),
                     asset(bible::AssetKind::Character, u"  "_qs)});
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0].title, u"沈砚");
    QCOMPARE(cards[0].aliases, QStringList{u"沈公子"_qs});
    QCOMPARE(cards[1].title, u"顾青");
  }

  // Whatever separators the hand-written cast uses, the new name is joined with "、" after the
  // trailing "， " is stripped. The cast is unchanged when the picked card is already present by
  // title or alias; 子远 stands for 沈砚. Matching is by whole name, so 顾青山 does not count as 顾青.
  void appending_data() {
    QTest::addColumn<QString>("cast");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << u"顾青"_qs << u"顾青"_qs;
    QTest::newRow("after a name") << u"沈砚"_qs << u"顾青"_qs << u"沈砚、顾青"_qs;
    QTest::newRow("trailing separator") << u"沈砚， "_qs << u"顾青"_qs << u"沈砚、顾青"_qs;
    QTest::newRow("already there") << u"顾青、沈砚"_qs << u"顾青"_qs << u"顾青、沈砚"_qs;
    QTest::newRow("there as an alias") << u"子远 / 顾青"_qs << u"沈砚"_qs << u"子远 / 顾青"_qs;
    QTest::newRow("a longer name is not the same") << u"顾青山"_qs << u"顾青"_qs << u"顾青山、顾青"_qs;
  }
  void appending() {
    QFETCH(QString, cast);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(appendCastName(cast, title, kCards), expected);
  }

  // Empty when every name is a title or unknown. Otherwise 按人物表算： is followed by one "X按Y算" per
  // alias, joined with "；", each alias once in first-seen order.
  void resolutionLine_data() {
    QTest::addColumn<QString>("cast");
    QTest::addColumn<QString>("expected");
    QTest::newRow("titles only") << u"沈砚、顾青"_qs << QString();
    QTest::newRow("unknown names") << u"船夫、众人"_qs << QString();
    QTest::newRow("one alias") << u"沈公子；顾青"_qs << u"按人物表算：沈公子按沈砚算"_qs;
    QTest::newRow("two aliases, one twice")
        << u"沈公子、子远、沈公子"_qs << u"按人物表算：沈公子按沈砚算；子远按沈砚算"_qs;
  }
  void resolutionLine() {
    QFETCH(QString, cast);
    QFETCH(QString, expected);
    QCOMPARE(castResolutionText(cast, kCards), expected);
  }
};

PENVALE_TEST_MAIN(TestDirectorCast)
#include "tst_director_cast.moc"
