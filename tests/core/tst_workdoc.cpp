/*
 * Tests the workjson writer and reader for WorkDoc. The writer's output is checked by member
 * order, exact bytes and round trip, since QJsonObject sorts keys and cannot show order; every
 * writer must leave temporary chapters out, and the structure form keeps only ids and titles.
 * Reading is checked for leniency toward extra, missing and double-typed members and for rejecting
 * text that is not a document, and tombstone lists skip entries that are not objects. topLevelKeys
 * scans raw text for the order, sampleDoc builds a work with awkward text, a temporary chapter and
 * an empty volume, and withoutTemporary gives the doc any read is expected to equal.
 */
#include <QJsonDocument>
#include <QTest>

#include "core/workdoc.h"
#include "testenv.h"
#include "work_builders.h"

using namespace penvale;
using penvale::testing::chapter;

namespace {

// Member names of the outermost object, in the order the text has them.
QStringList topLevelKeys(const QByteArray& json) {
  QStringList keys;
  // depth counts open braces and brackets; expectKey is true only where a member name of the
  // outermost object can follow, so string values there are not taken as names.
  int depth = 0;
  bool inString = false;
  bool expectKey = false;
  QByteArray current;
  for (qsizetype i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // A backslash copies the next byte too, so an escaped quote inside a title does not end the
      // string.
      if (c == '\\') {
        current += c;
        current += json[++i];
      } else if (c == '"') {
        inString = false;
        // For {"a":"b","c":[1]}: "a" is recorded because the opening brace set expectKey, "b" is
        // not because closing "a" cleared it, and the comma makes "c" a name again.
        if (depth == 1 && expectKey) keys << QString::fromUtf8(current);
        expectKey = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      // Nested objects and arrays raise depth above 1, so their member names and commas are
      // ignored.
      expectKey = depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expectKey = true;
    }
  }
  return keys;
}

// The title holds a quote, a comma and braces that resemble JSON members, checking that escaping
// keeps the outer object intact. The chapter "tmp" is temporary (the tests expect chapterCount to
// skip it), and the second volume has no chapters.
WorkDoc sampleDoc() {
  WorkDoc doc;
  // A title that looks like JSON members must not disturb the hand-written outer object.
  doc.title = QStringLiteral("长夜 \"assets\":[1],\n}{");
  doc.volumes = {
      {QStringLiteral("v1"),
       QStringLiteral("第一卷"),
       {chapter(QStringLiteral("c1"), QStringLiteral("第一章"),
                QStringLiteral("<p>\u3000\u3000他说：\"走&amp;停\"</p>"), 7, 1767225600123),
        chapter(QStringLiteral("tmp"), QStringLiteral("草稿"), QStringLiteral("<p>x</p>"), 1, 5, true),
        chapter(QStringLiteral("ch-1767225600000-0"), QStringLiteral("第二章"), QString(), 0, 0)}},
      {QStringLiteral("vol-1767225600000-1"), QStringLiteral("第二卷"), {}},
  };
  return doc;
}

// Takes the doc by value and drops its temporary chapters, giving what a reader returns after any
// writer has run.
WorkDoc withoutTemporary(WorkDoc doc) {
  doc.dropTemporary();
  return doc;
}

}  // namespace

class TstWorkDoc : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void snapshotOrderAndRoundTrip();
  void snapshotDefaults();
  void snapshotBytesOfEveryEscape();
  void temporaryChaptersNeverSurvive();
  void structureHoldsOnlyIdsAndTitles();
  void tolerantReading_data();
  void tolerantReading();
  void tombstonesReadLeniently();
};

void TstWorkDoc::snapshotOrderAndRoundTrip() {
  WorkDoc doc = sampleDoc();
  // Text that must be escaped, and a character outside the basic plane, survive the writer.
  doc.volumes.first().chapters.first().content =
      QStringLiteral("<p>\"引号\" \\ 反斜杠\t制表\n换行") + QChar(0x01) + QStringLiteral("😀</p>");
  const QJsonArray assets{QJsonObject{{QStringLiteral("id"), QStringLiteral("a1")}}};
  const QJsonArray foreshadows{QJsonObject{{QStringLiteral("id"), QStringLiteral("f1")}}};
  const QList<ChapterTombstone> deleted{
      {QStringLiteral("c9"), QStringLiteral("v1"), QStringLiteral("旧章"), 1767225000000}};
  const QJsonArray assetDeleted{QJsonObject{{QStringLiteral("id"), QStringLiteral("a0")}}};
  const QJsonArray fsDeleted{QJsonObject{{QStringLiteral("id"), QStringLiteral("f0")}}};
  const QJsonObject outline{{QStringLiteral("cards"), QJsonArray{1, 2}}};

  const QByteArray text =
      workjson::snapshot(doc, assets, foreshadows, deleted, assetDeleted, fsDeleted, outline);

  // outline is written before the two deletion lists rather than after all lists.
  const QStringList expectedOrder{QStringLiteral("title"),        QStringLiteral("volumes"),
                                  QStringLiteral("assets"),       QStringLiteral("foreshadows"),
                                  QStringLiteral("deleted"),      QStringLiteral("outline"),
                                  QStringLiteral("assetDeleted"), QStringLiteral("fsDeleted")};
  QCOMPARE(topLevelKeys(text), expectedOrder);
  // Chapters keep the document's member order too.
  QVERIFY(text.contains(R"({"id":"c1","title":)"));
  QVERIFY(text.indexOf(R"("content":)") < text.indexOf(R"("chars":)"));
  QVERIFY(text.indexOf(R"("chars":)") < text.indexOf(R"("updatedAt":)"));

  QJsonParseError error{};
  const QJsonObject parsed = QJsonDocument::fromJson(text, &error).object();
  QCOMPARE(error.error, QJsonParseError::NoError);
  QCOMPARE(parsed.value(QStringLiteral("assets")).toArray(), assets);
  QCOMPARE(parsed.value(QStringLiteral("foreshadows")).toArray(), foreshadows);
  QCOMPARE(parsed.value(QStringLiteral("outline")).toObject(), outline);
  QCOMPARE(parsed.value(QStringLiteral("assetDeleted")).toArray(), assetDeleted);
  QCOMPARE(parsed.value(QStringLiteral("fsDeleted")).toArray(), fsDeleted);
  QCOMPARE(workjson::readTombstones(parsed.value(QStringLiteral("deleted"))), deleted);

  // Reading the bytes back yields the doc minus its temporary chapter.
  const std::optional<WorkDoc> back = workjson::readDoc(text);
  QVERIFY(back);
  QCOMPARE(*back, withoutTemporary(doc));
}

void TstWorkDoc::snapshotDefaults() {
  // With only a doc given, all eight members are still written: the lists as empty arrays and
  // outline as null.
  const QByteArray text = workjson::snapshot(sampleDoc());
  const QJsonObject parsed = QJsonDocument::fromJson(text).object();
  QCOMPARE(topLevelKeys(text).size(), 8);
  for (const char* list : {"assets", "foreshadows", "deleted", "assetDeleted", "fsDeleted"}) {
    const QJsonValue v = parsed.value(QLatin1String(list));
    QVERIFY2(v.isArray() && v.toArray().isEmpty(), list);
  }
  QVERIFY(parsed.value(QStringLiteral("outline")).isNull());
  // An undefined outline is written as null too, never left out.
  QVERIFY(QJsonDocument::fromJson(workjson::snapshot(sampleDoc(), {}, {}, {}, {}, {}, QJsonValue::Undefined))
              .object()
              .value(QStringLiteral("outline"))
              .isNull());
}

// The bytes stored backups and key–value copies hold: every character the writer escapes or
// passes through, lone surrogates included (written as '?').
void TstWorkDoc::snapshotBytesOfEveryEscape() {
  // Covers escaped characters, control characters, DEL, non-ASCII text, a surrogate pair, a lone
  // high surrogate before "x", a lone low surrogate after it, and U+2028.
  const QString tricky = QStringLiteral("引号\"反斜杠\\换行\n回车\r制表\t退格\b") + QChar(0x01) +
                         QChar(0x1f) + QChar(0x7f) + QStringLiteral("é中😀") + QChar(0xD800) +
                         QStringLiteral("x") + QChar(0xDC00) + QChar(0x2028) + QStringLiteral("</p>");
  WorkDoc doc;
  doc.title = QStringLiteral("书");
  // The volume id holds a quote too, so ids are escaped like titles.
  Volume v{QStringLiteral("v\"1"), tricky, {}};
  v.chapters << chapter(QStringLiteral("c1"), tricky, tricky, 7, 1767225600000)
             << chapter(QStringLiteral("t"), QStringLiteral("草稿"), tricky, 0, 0);
  v.chapters.last().temporary = true;
  doc.volumes << v << Volume{QStringLiteral("v2"), QString(), {}};

  const QString escaped = QStringLiteral(R"(引号\"反斜杠\\换行\n回车\r制表\t退格\u0008\u0001\u001f)") +
                          QChar(0x7f) + QStringLiteral("é中😀?x?") + QChar(0x2028) + QStringLiteral("</p>");
  // The temporary chapter "t" is absent, chars and updatedAt are plain integers, and the empty
  // volume title is written as "".
  const QString expected =
      QStringLiteral(R"({"title":"书","volumes":[{"id":"v\"1","title":")") + escaped +
      QStringLiteral(R"(","chapters":[{"id":"c1","title":")") + escaped + QStringLiteral(R"(","content":")") +
      escaped +
      QStringLiteral(
          R"(","chars":7,"updatedAt":1767225600000}]},{"id":"v2","title":"","chapters":[]}],)"
          R"("assets":[],"foreshadows":[],"deleted":[],"outline":null,"assetDeleted":[],"fsDeleted":[]})");
  QCOMPARE(workjson::snapshot(doc), expected.toUtf8());
  // The structure row as the database stores it (UTF-8).
  QCOMPARE(workjson::structureText(doc).toUtf8(),
           (QStringLiteral(R"({"title":"书","volumes":[{"id":"v\"1","title":")") + escaped +
            QStringLiteral(R"(","chapters":[{"id":"c1","title":")") + escaped +
            QStringLiteral(R"("}]},{"id":"v2","title":"","chapters":[]}]})"))
               .toUtf8());
}

void TstWorkDoc::temporaryChaptersNeverSurvive() {
  const WorkDoc doc = sampleDoc();
  // chapterCount and totalChars skip the temporary chapter: two chapters and the 7 characters of
  // c1.
  QCOMPARE(doc.chapterCount(), 2);
  QCOMPARE(doc.totalChars(), qint64(7));

  const QByteArray written = workjson::snapshot(doc);
  QVERIFY(!written.contains("\"tmp\""));
  QVERIFY(!QJsonDocument(workjson::structure(doc)).toJson().contains("\"tmp\""));
  QVERIFY(!QJsonDocument(workjson::fullDoc(doc)).toJson().contains("\"tmp\""));

  // Old versions wrote the flag; a reader drops those chapters and keeps the rest in order.
  QJsonObject old = workjson::fullDoc(withoutTemporary(doc));
  QJsonArray volumes = old.value(QStringLiteral("volumes")).toArray();
  QJsonObject v1 = volumes[0].toObject();
  QJsonArray chapters = v1.value(QStringLiteral("chapters")).toArray();
  QJsonObject scratch =
      workjson::chapterToJson(chapter(QStringLiteral("tmp"), QStringLiteral("草稿"), {}, 3, 1));
  scratch.insert(QStringLiteral("temporary"), true);
  // Index 1 puts the flagged chapter between the two kept ones, checking that the read keeps their
  // order.
  chapters.insert(1, scratch);
  v1.insert(QStringLiteral("chapters"), chapters);
  volumes[0] = v1;
  old.insert(QStringLiteral("volumes"), volumes);
  const std::optional<WorkDoc> read = workjson::readDoc(old);
  QVERIFY(read);
  QCOMPARE(*read, withoutTemporary(doc));
}

void TstWorkDoc::structureHoldsOnlyIdsAndTitles() {
  const QJsonObject s = workjson::structure(sampleDoc());
  // QJsonObject::keys returns names sorted, so the expected lists are alphabetical.
  QCOMPARE(s.keys(), (QStringList{QStringLiteral("title"), QStringLiteral("volumes")}));
  const QJsonArray volumes = s.value(QStringLiteral("volumes")).toArray();
  QCOMPARE(volumes.size(), 2);
  for (const QJsonValue& v : volumes) {
    QCOMPARE(v.toObject().keys(),
             (QStringList{QStringLiteral("chapters"), QStringLiteral("id"), QStringLiteral("title")}));
    for (const QJsonValue& c : v.toObject().value(QStringLiteral("chapters")).toArray())
      QCOMPARE(c.toObject().keys(), (QStringList{QStringLiteral("id"), QStringLiteral("title")}));
  }
  // Read back, a structure is the same tree with every chapter empty.
  const std::optional<WorkDoc> read = workjson::readDoc(s);
  QVERIFY(read);
  WorkDoc expected = withoutTemporary(sampleDoc());
  for (Volume& v : expected.volumes)
    for (Chapter& c : v.chapters) c = chapter(c.id, c.title, {}, 0, 0);
  QCOMPARE(*read, expected);
}

void TstWorkDoc::tolerantReading_data() {
  QTest::addColumn<QByteArray>("json");
  // An empty expected value means readDoc must return nothing; otherwise the read doc, written
  // back with fullDoc, must equal the parsed expected object.
  QTest::addColumn<QByteArray>("expected");  // the full document read, empty when unreadable

  const QByteArray one =
      R"({"title":"T","volumes":[{"id":"v","title":"卷","chapters":[{"id":"c","title":"章","content":"<p>x</p>","chars":1,"updatedAt":9}]}]})";
  QTest::newRow("title and volumes only") << one << one;
  QTest::newRow("unknown members ignored")
      << QByteArray(
             R"({"title":"T","kind":"script","volumes":[{"id":"v","title":"卷","x":1,"chapters":[{"id":"c","title":"章","content":"<p>x</p>","chars":1,"updatedAt":9,"y":[]}]}],"future":{}})")
      << one;
  QTest::newRow("missing chapter members default")
      << QByteArray(
             R"({"title":"T","volumes":[{"id":"v","title":"卷","chapters":[{"id":"c","title":"章"}]}]})")
      << QByteArray(
             R"({"title":"T","volumes":[{"id":"v","title":"卷","chapters":[{"id":"c","title":"章","content":"","chars":0,"updatedAt":0}]}]})");
  // Whole numbers written as doubles, including exponent form, read as the same integers.
  QTest::newRow("numbers written as doubles")
      << QByteArray(
             R"({"title":"T","volumes":[{"id":"v","title":"卷","chapters":[{"id":"c","title":"章","content":"<p>x</p>","chars":1.0,"updatedAt":9e0}]}]})")
      << one;
  // A leading UTF-8 byte-order mark is skipped.
  QTest::newRow("byte-order mark") << (QByteArray("\xEF\xBB\xBF") + one) << one;
  // Entries of volumes that are not objects are skipped, and a volume without chapters gets an
  // empty list.
  QTest::newRow("volume without chapters, stray entries skipped")
      << QByteArray(R"({"title":"T","volumes":[{"id":"v","title":"卷"},3,null]})")
      << QByteArray(R"({"title":"T","volumes":[{"id":"v","title":"卷","chapters":[]}]})");
  QTest::newRow("title without volumes is an empty work")
      << QByteArray(R"({"title":"T"})") << QByteArray(R"({"title":"T","volumes":[]})");
  // A title alone reads as an empty work, but volumes of the wrong type, an object with neither
  // title nor volumes, a top-level array, unparsable text and empty text are all rejected.
  QTest::newRow("volumes not a list") << QByteArray(R"({"title":"T","volumes":"x"})") << QByteArray();
  QTest::newRow("object that is no document") << QByteArray(R"({"foo":1})") << QByteArray();
  QTest::newRow("array") << QByteArray("[]") << QByteArray();
  // Cutting the last five bytes leaves text that cannot be parsed.
  QTest::newRow("truncated text") << one.left(one.size() - 5) << QByteArray();
  QTest::newRow("empty text") << QByteArray() << QByteArray();
}

void TstWorkDoc::tolerantReading() {
  QFETCH(QByteArray, json);
  QFETCH(QByteArray, expected);
  const std::optional<WorkDoc> doc = workjson::readDoc(json);
  if (expected.isEmpty()) {
    QVERIFY(!doc);
    return;
  }
  QVERIFY(doc);
  QCOMPARE(workjson::fullDoc(*doc), QJsonDocument::fromJson(expected).object());
}

// Entries that are not objects are skipped, missing members read as empty strings, a deletedAt
// written as a double reads as the same integer, and a value that is not an array gives an empty
// list.
void TstWorkDoc::tombstonesReadLeniently() {
  const QJsonArray list{QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
                                    {QStringLiteral("deletedAt"), 1767225600000.0}},
                        QStringLiteral("junk")};
  const QList<ChapterTombstone> read = workjson::readTombstones(list);
  QCOMPARE(read.size(), 1);
  QCOMPARE(read[0], (ChapterTombstone{QStringLiteral("c1"), QString(), QString(), 1767225600000}));
  QVERIFY(workjson::readTombstones(QJsonValue(QStringLiteral("not a list"))).isEmpty());
}

PENVALE_TEST_MAIN(TstWorkDoc)
#include "tst_workdoc.moc"
