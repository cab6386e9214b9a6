// Single-member edits of the outline state: each touches one member and leaves the rest.
#include <QJsonArray>
#include <QtTest>

#include "logic/outline/outline_edit.h"
#include "store/outlinestore.h"
#include "testenv.h"

using namespace penvale;

namespace {

// An empty outline state plus two events, ev1 and ev2, each with only an id and a title, so any
// member an edit adds is easy to spot.
QJsonObject twoEvents() {
  QJsonObject state = OutlineStore::emptyState();
  state.insert(QStringLiteral("events"),
               QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("ev1")},
                                      {QStringLiteral("title"), QStringLiteral("甲")}},
                          QJsonObject{{QStringLiteral("id"), QStringLiteral("ev2")},
                                      {QStringLiteral("title"), QStringLiteral("乙")}}});
  return state;
}

}  // namespace

class TestOutlineEdit : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void eventFieldsChangeOneEventOnly() {
    QJsonObject state = twoEvents();
    // setEventField finds the event by id and sets one member; the checks below show its title and
    // the whole of ev1 are left as they were.
    QVERIFY(outline::setEventField(state, QStringLiteral("ev2"), QStringLiteral("delta"),
                                   QStringLiteral("变了")));
    QCOMPARE(outline::eventById(state, QStringLiteral("ev2"))->value(QStringLiteral("delta")).toString(),
             QStringLiteral("变了"));
    QCOMPARE(outline::eventById(state, QStringLiteral("ev2"))->value(QStringLiteral("title")).toString(),
             QStringLiteral("乙"));
    // ev1 is compared with a freshly built copy, so any change to it at all would fail the check.
    QCOMPARE(*outline::eventById(state, QStringLiteral("ev1")),
             outline::eventById(twoEvents(), QStringLiteral("ev1")).value());
    // An unknown id changes nothing.
    const QJsonObject before = state;
    // A failed edit returns false and leaves the whole state equal to the copy taken before it.
    QVERIFY(
        !outline::setEventField(state, QStringLiteral("ev9"), QStringLiteral("title"), QStringLiteral("丙")));
    QCOMPARE(state, before);
    QVERIFY(!outline::eventById(state, QStringLiteral("ev9")));
  }

  void planEditsCreateAndPadThePlan() {
    QJsonObject state = OutlineStore::emptyState();
    // Setting must 2 on a volume with no plan creates the plan and pads musts with empty strings
    // up to that index. Index 3 is refused, so musts stays at three entries, and start reads as
    // empty.
    outline::setPlanMust(state, QStringLiteral("v1"), 2, QStringLiteral("第三件"));
    outline::setPlanField(state, QStringLiteral("v1"), QStringLiteral("end"), QStringLiteral("结局"));
    outline::setPlanMust(state, QStringLiteral("v1"), 3, QStringLiteral("越界"));  // no fourth must
    const QJsonObject plan =
        state.value(QStringLiteral("vols")).toObject().value(QStringLiteral("v1")).toObject();
    QCOMPARE(plan.value(QStringLiteral("musts")).toArray(),
             QJsonArray({QString(), QString(), QStringLiteral("第三件")}));
    QCOMPARE(plan.value(QStringLiteral("end")).toString(), QStringLiteral("结局"));
    QCOMPARE(plan.value(QStringLiteral("start")).toString(), QString());
  }

  // planBlank is true only when every text in the plan, musts included, is empty or whitespace;
  // one filled start or must makes it non-blank.
  void planBlank_data() {
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<bool>("blank");
    const QJsonArray noMusts{QString(), QString(), QString()};
    QTest::newRow("all empty") << QJsonObject{{QStringLiteral("start"), QString()},
                                              {QStringLiteral("musts"), noMusts}}
                               << true;
    QTest::newRow("white space only") << QJsonObject{{QStringLiteral("end"), QStringLiteral("  \n")}} << true;
    QTest::newRow("a start") << QJsonObject{{QStringLiteral("start"), QStringLiteral("落魄")}} << false;
    QTest::newRow("one must") << QJsonObject{{QStringLiteral("musts"),
                                              QJsonArray{QString(), QStringLiteral("相认"), QString()}}}
                              << false;
  }
  void planBlank() {
    QFETCH(QJsonObject, plan);
    QFETCH(bool, blank);
    QCOMPARE(outline::planBlank(plan), blank);
  }

  void rulesFieldCreatesTheRecord() {
    QJsonObject state = OutlineStore::emptyState();
    // Setting one rules member under "bible" creates the whole record: the other four members
    // appear beside it.
    outline::setRulesField(state, QStringLiteral("taboos"), QStringLiteral("不写降智反派"));
    const QJsonObject rules = state.value(QStringLiteral("bible")).toObject();
    QCOMPARE(rules.value(QStringLiteral("taboos")).toString(), QStringLiteral("不写降智反派"));
    QCOMPARE(rules.keys().size(), 5);
  }
};

PENVALE_TEST_MAIN(TestOutlineEdit)
#include "tst_outline_edit.moc"
