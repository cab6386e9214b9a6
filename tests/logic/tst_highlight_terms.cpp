/*
 * Tests buildHighlightTerms, which turns assets into (asset id, text) terms. Only confirmed assets
 * count, and quotes and white space are stripped before filtering. One-character and stop-word
 * aliases are dropped, and an alias shared between assets stays with the first. Terms come longest
 * first, in list order among equals, cut at kMaxHighlightTerms.
 */
#include <QTest>

#include "logic/bible/highlight_terms.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::bible;

namespace {

// Assets default to confirmed, so only the status rows need to pass one.
Asset asset(const QString& id, const QString& title, const QStringList& aliases,
            Review status = Review::Confirmed) {
  Asset a;
  a.id = id;
  a.title = title;
  a.aliases = aliases;
  a.status = status;
  return a;
}

}  // namespace

using Terms = QList<HighlightTerm>;
// Registering these lists lets them serve as test data columns for QFETCH and QTEST.
Q_DECLARE_METATYPE(Terms)
using Assets = QList<Asset>;
Q_DECLARE_METATYPE(Assets)

class TstHighlightTerms : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void terms_data();
  void terms();
  void capKeepsTheLongest();
};

void TstHighlightTerms::terms_data() {
  QTest::addColumn<Assets>("assets");
  QTest::addColumn<Terms>("want");

  QTest::newRow("stop words and one-character aliases never")
      << Assets{asset(u"a1"_qs, u"沈砚"_qs, {u"公子"_qs, u"远"_qs, u"大人"_qs, u"子远"_qs})}
      << Terms{{u"a1"_qs, u"沈砚"_qs}, {u"a1"_qs, u"子远"_qs}};
  QTest::newRow("a shared alias goes to the first asset")
      << Assets{asset(u"a1"_qs, u"沈砚"_qs, {u"小沈"_qs}), asset(u"a2"_qs, u"沈墨"_qs, {u"小沈"_qs})}
      << Terms{{u"a1"_qs, u"沈砚"_qs}, {u"a1"_qs, u"小沈"_qs}, {u"a2"_qs, u"沈墨"_qs}};
  QTest::newRow("only confirmed assets")
      << Assets{asset(u"a1"_qs, u"沈砚"_qs, {}, Review::Pending), asset(u"a2"_qs, u"锦衣卫"_qs, {}),
                asset(u"a3"_qs, u"东厂"_qs, {}, Review::Ignored)}
      << Terms{{u"a2"_qs, u"锦衣卫"_qs}};
  QTest::newRow("quotes and white space stripped before the checks")
      << Assets{asset(u"a1"_qs, u"“沈 砚”"_qs, {u"'子\u3000远'"_qs, u"‘ 公子 ’"_qs, u"\"沈砚\""_qs})}
      << Terms{{u"a1"_qs, u"沈砚"_qs}, {u"a1"_qs, u"子远"_qs}};
  QTest::newRow("longest first, list order among equals")
      << Assets{asset(u"a1"_qs, u"北镇抚司"_qs, {u"镇抚"_qs}), asset(u"a2"_qs, u"锦衣卫"_qs, {u"北司"_qs})}
      << Terms{{u"a1"_qs, u"北镇抚司"_qs},
               {u"a2"_qs, u"锦衣卫"_qs},
               {u"a1"_qs, u"镇抚"_qs},
               {u"a2"_qs, u"北司"_qs}};
}

void TstHighlightTerms::terms() {
  QFETCH(Assets, assets);
  QTEST(buildHighlightTerms(assets), "want");
}

// Index 10 holds s0 and the last term is s589, so with consecutive short names the cap must be 10
// + 590 = 600.
void TstHighlightTerms::capKeepsTheLongest() {
  // 700 two-character names and 10 four-character ones given last: the cap keeps all ten.
  Assets assets;
  // The first character differs for each i, so all 700 names are distinct two-character titles.
  for (int i = 0; i < 700; ++i)
    assets << asset(u"s%1"_qs.arg(i), QString(QChar(0x4e00 + i)) + QChar(0x5000 + i), {});
  // One varying character makes each long title four characters, longer than every short one.
  for (int i = 0; i < 10; ++i) assets << asset(u"l%1"_qs.arg(i), u"长名%1号"_qs.arg(QChar(0x6000 + i)), {});
  const Terms got = buildHighlightTerms(assets);
  QCOMPARE(got.size(), kMaxHighlightTerms);
  for (int i = 0; i < 10; ++i) QCOMPARE(got.at(i).assetId, u"l%1"_qs.arg(i));
  QCOMPARE(got.at(10).assetId, u"s0"_qs);
  QCOMPARE(got.last().assetId, u"s589"_qs);
  QCOMPARE(termTexts(got).first(), u"长名\u6000号"_qs);
}

PENVALE_TEST_MAIN(TstHighlightTerms)
#include "tst_highlight_terms.moc"
