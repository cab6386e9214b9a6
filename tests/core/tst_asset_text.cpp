/*
 * Data-driven tests for the asset-text helpers. sanitizeAssetText lifts labelled lines of a body
 * into fields and aliases. tidyFields normalises the relation field. parseRelationPhrase reads one
 * relation part into targets and a role. splitAliases breaks an alias string apart. Each *_data
 * slot adds named rows and its partner slot fetches one row at a time and compares whole results,
 * so a new case needs only a row.
 */
#include <QTest>

#include "core/asset_text.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::bible;

using Fields = QMap<QString, QString>;
// Registering the QMap alias lets it serve as a QTest column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(Fields)

class TstAssetText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void labelledBodies_data();
  void labelledBodies();
  void relationsTidied_data();
  void relationsTidied();
  void relationPhrases_data();
  void relationPhrases();
  void aliasesSplit_data();
  void aliasesSplit();
};

void TstAssetText::labelledBodies_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<Fields>("fields");
  QTest::addColumn<QStringList>("aliases");
  QTest::addColumn<QString>("wantBody");
  QTest::addColumn<Fields>("wantFields");
  QTest::addColumn<QStringList>("wantAliases");

  // The same three-line body is used twice: once with no stored fields and once with a stored
  // role. This shows that a stored field beats the 身份 line while the 别名 and 备注 lines still parse.
  // The trailing 、 in the alias value yields no empty alias.
  const QString three = u"身份：主角\n别名：子远、\n备注：好饮酒"_qs;
  QTest::newRow("labels become fields, aliases and body")
      << three << Fields{} << QStringList{} << u"好饮酒"_qs << Fields{{u"role"_qs, u"主角"_qs}}
      << QStringList{u"子远"_qs};
  QTest::newRow("a stored field keeps its value")
      << three << Fields{{u"role"_qs, u"反派"_qs}} << QStringList{} << u"好饮酒"_qs
      << Fields{{u"role"_qs, u"反派"_qs}} << QStringList{u"子远"_qs};
  // The number before 章, not every digit of the value joined together.
  QTest::newRow("首见 in a volume") << u"首见：第2卷第5章"_qs << Fields{} << QStringList{} << QString()
                                    << Fields{{u"appear"_qs, u"第5章"_qs}} << QStringList{};
  // A bare number is taken as a chapter and written back in the 第N章 form: 12 becomes 第12章.
  QTest::newRow("首见 as a bare number") << u"首见：12"_qs << Fields{} << QStringList{} << QString()
                                         << Fields{{u"appear"_qs, u"第12章"_qs}} << QStringList{};
  // Chinese numerals are not read, so no appear field is made at all.
  QTest::newRow("首见 in Chinese numerals is dropped")
      << u"首见：第十二章"_qs << Fields{} << QStringList{} << QString() << Fields{} << QStringList{};
  // Full-width digits are read and the leading zero dropped, and the space before 章 is allowed:
  // 第０７ 章 becomes 第7章.
  QTest::newRow("首见 with full-width digits and a space")
      << u"首见：第０７ 章"_qs << Fields{} << QStringList{} << QString() << Fields{{u"appear"_qs, u"第7章"_qs}}
      << QStringList{};
  QTest::newRow("ASCII colons, state and relation, other lines kept")
      << u"状态:已死\n关系:张三之师\n少年时离家"_qs << Fields{} << QStringList{} << u"少年时离家"_qs
      << Fields{{u"state"_qs, u"已死"_qs}, {u"relation"_qs, u"张三之师"_qs}} << QStringList{};
  // The placeholder 无 and the empty quote pairs, both curly and straight, are dropped. The passed
  // alias 子远 keeps first place and the parsed 阿远 is appended after it.
  QTest::newRow("placeholder aliases dropped")
      << u"别名：无、“”,\"\"，阿远"_qs << Fields{} << QStringList{u"子远"_qs} << QString() << Fields{}
      << QStringList{u"子远"_qs, u"阿远"_qs};
  // A label with an empty value is not consumed, so the body keeps both lines exactly as written.
  QTest::newRow("a label with no value stays in the body")
      << u"身份：\n少年"_qs << Fields{} << QStringList{} << u"身份：\n少年"_qs << Fields{} << QStringList{};
  // The 身份 line after an unlabelled first line stays in the body here, and the passed aliases come
  // back as given, 无 included. The stored fields are still tidied: age " 17 " becomes "17" and the
  // blank goal is removed.
  QTest::newRow("a body without labels is untouched, fields still tidied")
      << u"  生于江南。\n身份：主角"_qs << Fields{{u"age"_qs, u" 17 "_qs}, {u"goal"_qs, u"  "_qs}}
      << QStringList{u"无"_qs} << u"  生于江南。\n身份：主角"_qs << Fields{{u"age"_qs, u"17"_qs}}
      << QStringList{u"无"_qs};
}

void TstAssetText::labelledBodies() {
  QFETCH(QString, body);
  QFETCH(Fields, fields);
  QFETCH(QStringList, aliases);
  // One call returns the body, fields and aliases together; each is checked against its own want
  // column.
  const AssetText got = sanitizeAssetText(body, fields, aliases);
  QTEST(got.body, "wantBody");
  QTEST(got.fields, "wantFields");
  QTEST(got.aliases, "wantAliases");
}

void TstAssetText::relationsTidied_data() {
  QTest::addColumn<Fields>("fields");
  QTest::addColumn<QString>("want");  // empty: no relation member

  // 张三、李四之师 yields one part per target, joined with the full-width ；. The later 张三的师 names the
  // same target and role as 张三之师, so it is dropped as a repeat.
  QTest::newRow("several targets split, repeated role dropped")
      << Fields{{u"relation"_qs, u"张三、李四之师；张三的师"_qs}} << u"张三之师；李四之师"_qs;
  // Parts that do not parse as phrases (兄 is no role word, see relationPhrases) are deduplicated
  // only on exact text.
  QTest::newRow("exact duplicate of a non-phrase") << Fields{{u"relation"_qs, u"张三之兄；张三之兄"_qs}}
                                                   << u"张三之兄"_qs;
  // 张三之兄 and 张三的兄 differ in text, so both survive even though they read alike.
  QTest::newRow("different non-phrases both kept")
      << Fields{{u"relation"_qs, u"张三之兄；张三的兄"_qs}} << u"张三之兄；张三的兄"_qs;
  // The 关系 key is renamed to relation, ASCII ; splits parts and spaces are trimmed. The second
  // part is dropped as the same relation as the first.
  QTest::newRow("the key 关系 is stored as relation")
      << Fields{{u"关系"_qs, u" 王五之主子 ; 王五是主人"_qs}} << u"王五之主子"_qs;
  // Of seven parts only the first six are kept.
  QTest::newRow("at most six parts")
      << Fields{{u"relation"_qs, u"甲;乙;丙;丁;戊;己;庚"_qs}} << u"甲；乙；丙；丁；戊；己"_qs;
  // A value of only separators and spaces leaves no relation key at all; the check in
  // relationsTidied tests presence as well as value.
  QTest::newRow("blank relation dropped") << Fields{{u"relation"_qs, u" ；; "_qs}} << QString();
}

void TstAssetText::relationsTidied() {
  QFETCH(Fields, fields);
  QFETCH(QString, want);
  const Fields got = tidyFields(fields);
  // got.value returns an empty string for a missing key, so the presence check below is what tells
  // "no relation" apart.
  QCOMPARE(got.value(u"relation"_qs), want);
  QCOMPARE(got.contains(u"relation"_qs), !want.isEmpty());
  // Whatever the input key was, the Chinese key must never survive tidying.
  QVERIFY(!got.contains(u"关系"_qs));
}

void TstAssetText::relationPhrases_data() {
  QTest::addColumn<QString>("part");
  QTest::addColumn<QStringList>("targets");  // empty: not a phrase
  QTest::addColumn<QString>("role");

  // 与 and 、 both separate targets, and the first 之 joins them to the role.
  QTest::newRow("targets joined by 与 and 、") << u"张三与李四、王五之师父"_qs
                                              << QStringList{u"张三"_qs, u"李四"_qs, u"王五"_qs} << u"师父"_qs;
  // Spaces inside the target are removed, 是 works as a connector, and 其 before the role and 的
  // after it are stripped.
  QTest::newRow("leading 其, trailing 的, white space") << u"张 三 是其 盟友的"_qs << QStringList{u"张三"_qs}
                                                        << u"盟友"_qs;
  // Role words are normalised: 主人 maps to 主 and 君王 to 君臣.
  QTest::newRow("主人 becomes 主") << u"王五之主人"_qs << QStringList{u"王五"_qs} << u"主"_qs;
  QTest::newRow("君王 becomes 君臣") << u"王五的君王"_qs << QStringList{u"王五"_qs} << u"君臣"_qs;
  // A part whose role is not a known role word yields no phrase at all.
  QTest::newRow("兄 becomes 兄弟, not a role word") << u"张三之兄"_qs << QStringList{} << QString();
  QTest::newRow("connector at the start") << u"之师"_qs << QStringList{} << QString();
  QTest::newRow("connector at the end") << u"张三之"_qs << QStringList{} << QString();
  // Splitting at the first 之 leaves 三为师, which does not parse. The parser then tries the next
  // connector 为, which gives target 张之三 and role 师.
  QTest::newRow("first connector fails, next one parses") << u"张之三为师"_qs << QStringList{u"张之三"_qs}
                                                          << u"师"_qs;
}

void TstAssetText::relationPhrases() {
  QFETCH(QString, part);
  QFETCH(QStringList, targets);
  QFETCH(QString, role);
  const auto got = parseRelationPhrase(part);
  // An empty targets column stands for "no phrase", so the optional must be empty exactly when the
  // row lists no targets.
  QCOMPARE(got.has_value(), !targets.isEmpty());
  if (got) {
    QCOMPARE(got->targets, targets);
    QCOMPARE(got->role, role);
  }
}

void TstAssetText::aliasesSplit_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QStringList>("want");
  // Each of 、 , ， ; ； space, tab and ideographic space splits. That is why 远 哥 becomes two
  // aliases.
  QTest::newRow("every separator") << u"子远、阿远,小沈，沈郎;砚之；远 哥\t三郎　四郎"_qs << u"沈砚"_qs
                                   << QStringList{u"子远"_qs, u"阿远"_qs, u"小沈"_qs, u"沈郎"_qs, u"砚之"_qs,
                                                  u"远"_qs,   u"哥"_qs,   u"三郎"_qs, u"四郎"_qs};
  // The title is compared after trimming, so 沈砚 is dropped although the row passes " 沈砚 ". Empty
  // pieces and the second 子远 go too.
  QTest::newRow("blanks, the title and repeats dropped")
      << u"、沈砚、子远、、子远 "_qs << u" 沈砚 "_qs << QStringList{u"子远"_qs};
  QTest::newRow("nothing") << u" ，； "_qs << u"沈砚"_qs << QStringList{};
}

void TstAssetText::aliasesSplit() {
  QFETCH(QString, text);
  QFETCH(QString, title);
  QTEST(splitAliases(text, title), "want");
}

PENVALE_TEST_MAIN(TstAssetText)
#include "tst_asset_text.moc"
