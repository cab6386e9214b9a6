// The names a receipt resolves against: character cards only, titles before aliases.
#include <QtTest>

#include "logic/continuity/receipt_names.h"

using namespace penvale;
using namespace penvale::continuity;

namespace {

// Builds a bare asset with only a title, a kind and aliases, the three fields name resolution
// reads here.
bible::Asset card(const QString& title, bible::AssetKind kind, const QStringList& aliases = {}) {
  bible::Asset a;
  a.title = title;
  a.kind = kind;
  a.aliases = aliases;
  return a;
}

}  // namespace

class TestReceiptNames : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void namesResolveToTheCharacterCard_data();
  void namesResolveToTheCharacterCard();
};

void TestReceiptNames::namesResolveToTheCharacterCard_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("resolved");
  // Each row pairs a looked-up name with the name resolveName should return; names with no
  // character card come back unchanged, as the place and unknown rows show.
  QTest::newRow("title") << u"沈砚"_qs << u"沈砚"_qs;
  // The stored alias is " 砚哥 " with spaces, so the lookup only succeeds if aliases are trimmed.
  QTest::newRow("alias, trimmed") << u"砚哥"_qs << u"沈砚"_qs;
  QTest::newRow("alias of the second card") << u"小林"_qs << u"林晚"_qs;
  QTest::newRow("a title beats another card's alias") << u"林晚"_qs << u"林晚"_qs;
  QTest::newRow("first card keeps a shared alias") << u"公子"_qs << u"沈砚"_qs;
  QTest::newRow("a place is no character") << u"长安"_qs << u"长安"_qs;
  QTest::newRow("alias of a place") << u"西京"_qs << u"西京"_qs;
  QTest::newRow("unknown") << u"顾青"_qs << u"顾青"_qs;
}

void TestReceiptNames::namesResolveToTheCharacterCard() {
  QFETCH(QString, name);
  QFETCH(QString, resolved);
  // 沈砚's aliases include 林晚 (the second card's title) and 公子 (also the second card's alias), so
  // rows can check which wins; the Setting card must contribute nothing.
  const QList<bible::Asset> assets{
      card(u"沈砚"_qs, bible::AssetKind::Character, {u" 砚哥 "_qs, u"林晚"_qs, u"公子"_qs, u""_qs}),
      card(u"林晚"_qs, bible::AssetKind::Character, {u"小林"_qs, u"公子"_qs}),
      card(u"长安"_qs, bible::AssetKind::Setting, {u"西京"_qs}),
  };
  // The map is built from the whole list, then one name is resolved through it.
  QCOMPARE(resolveName(characterNameMap(assets), name), resolved);
}

QTEST_GUILESS_MAIN(TestReceiptNames)
#include "tst_receipt_names.moc"
