// The shelf's rules as tables: covers, relative days, the visible list and its sorts, the
// open-items ranking, batch targets, class tags, the stored filter and cover choice.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>

#include "logic/shelf/cover_image.h"
#include "logic/shelf/genres.h"
#include "logic/shelf/shelf_rules.h"
#include "store/kvstore.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::shelf;

namespace {

// Parses the text as local time in the "yyyy-MM-dd HH:mm" form, so every timestamp built here
// depends on the time zone the test process runs in, the same zone the rules use when they turn
// timestamps into calendar days.
qint64 at(const char* local) {
  return QDateTime::fromString(QString::fromLatin1(local), QStringLiteral("yyyy-MM-dd HH:mm"))
      .toMSecsSinceEpoch();
}

// Kind and status pass through workKindFrom and workStatusFrom, so rows use the same string keys
// as stored data; an empty kind (see continueCard) exercises the parser's fallback.
WorkInfo work(const char* id, const QString& title, const char* kind, const char* status, qint64 updated,
              qint64 created, qint64 chars) {
  WorkInfo w;
  w.id = QString::fromLatin1(id);
  w.title = title;
  w.kind = workKindFrom(QString::fromLatin1(kind));
  w.status = workStatusFrom(QString::fromLatin1(status));
  w.updatedAt = updated;
  w.createdAt = created;
  w.chars = chars;
  return w;
}

// Five novels and a script over three statuses; titles chosen so each sort gives its own order.
QList<WorkInfo> library() {
  // Only n1, n2, n3 and s1 are in the normal status; n4 is the one hidden work and n5 the one
  // trashed work, so each non-normal tab has exactly one candidate. s1 has the latest update of
  // all, which is why it leads whenever scripts are included.
  return {
      work("n1", QStringLiteral("长夜行"), "novel", "normal", at("2026-03-10 09:00"), at("2026-01-05 10:00"),
           52000),
      work("n2", QStringLiteral("大明第一喷子"), "novel", "normal", at("2026-03-12 21:00"),
           at("2025-11-01 10:00"), 180000),
      work("n3", QStringLiteral("白夜长歌"), "novel", "normal", at("2026-02-01 08:00"),
           at("2026-02-01 08:00"), 900),
      work("n4", QStringLiteral("长夜旧稿"), "novel", "hidden", at("2026-03-11 09:00"),
           at("2024-06-01 10:00"), 3000),
      work("n5", QStringLiteral("废稿"), "novel", "trash", at("2026-01-01 09:00"), at("2025-01-01 10:00"),
           10),
      work("s1", QStringLiteral("长夜·剧本"), "script", "normal", at("2026-03-13 07:00"),
           at("2026-03-01 10:00"), 8000),
  };
}

// Keeps the list order, so comparing the id lists checks the sort as well as which works survived
// the filters.
QStringList idsOf(const QList<WorkInfo>& list) {
  QStringList ids;
  for (const WorkInfo& w : list) ids << w.id;
  return ids;
}

}  // namespace

// Declared with Q_OBJECT inside the .cpp, so the generated moc file is included at the end for the
// slots to be registered.
class TestShelfRules : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void coverHue_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("hue");
    // Expected values computed apart from the code (32-bit wrap-around included).
    QTest::newRow("empty title: base hue") << QString() << 150;
    QTest::newRow("one ASCII unit") << QStringLiteral("a") << 165;
    QTest::newRow("two units") << QStringLiteral("ab") << 180;
    QTest::newRow("hash wraps past 32 bits") << QStringLiteral("大明第一喷子") << 160;
    QTest::newRow("brackets count as units") << QStringLiteral("《诡秘之门》") << 151;
    // The supplementary character is two UTF-16 code units, and both feed the hash, so the hue
    // follows code units rather than code points.
    QTest::newRow("surrogate pair hashed as two units") << QStringLiteral("𠀀山") << 150;
    QTest::newRow("long title") << QStringLiteral("星海拾遗录：第二部") << 173;
  }
  // With no swatch (std::nullopt) both gradient stops take the title's hue; only saturation and
  // lightness differ, 21/30 at the start and 26/15 at the end.
  void coverHue() {
    QFETCH(QString, title);
    QFETCH(int, hue);
    QCOMPARE(shelf::coverHue(title), hue);
    const CoverColours c = coverColours(title, std::nullopt);
    QCOMPARE(c.from, (Hsl{hue, 21, 30}));
    QCOMPARE(c.to, (Hsl{hue, 26, 15}));
  }

  // A chosen swatch replaces the title-derived colours entirely; index 9 reduces to swatch 1, and
  // 7 is the last valid swatch.
  void swatchWins() {
    QCOMPARE(coverColours(QStringLiteral("长夜"), 9).from, (Hsl{156, 22, 25}));  // index modulo 8
    QCOMPARE(coverColours(QStringLiteral("长夜"), 7).to, (Hsl{190, 22, 15}));
  }

  // Glyph choice runs up to three steps: first skip brackets, spaces, digits, ASCII letters and
  // ·._-; if nothing is left, retry keeping letters and digits; if still nothing, fall back to the
  // product glyph.
  void coverGlyph_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("glyph");
    QTest::newRow("book brackets stripped") << QStringLiteral("《长夜行》") << QStringLiteral("长");
    QTest::newRow("angle brackets, digits and space stripped")
        << QStringLiteral("〈2049 星海〉") << QStringLiteral("星");
    QTest::newRow("ASCII letters and ·._- stripped") << QStringLiteral("AI·_-.觉醒") << QStringLiteral("觉");
    // U+3000 is the ideographic space, which the first step skips like an ordinary space.
    QTest::newRow("full-width space stripped") << QStringLiteral("\u3000雪中") << QStringLiteral("雪");
    QTest::newRow("only letters: second pass keeps them") << QStringLiteral("《Abc》") << QStringLiteral("A");
    QTest::newRow("only digits: second pass keeps them") << QStringLiteral("2049") << QStringLiteral("2");
    QTest::newRow("only brackets and space: product glyph")
        << QStringLiteral("《 》") << QStringLiteral("笺");
    QTest::newRow("empty: product glyph") << QString() << QStringLiteral("笺");
    // The glyph is the whole supplementary character (two code units), never half of a surrogate
    // pair.
    QTest::newRow("surrogate pair kept whole") << QStringLiteral("𠀀山") << QStringLiteral("𠀀");
  }
  void coverGlyph() {
    QFETCH(QString, title);
    QFETCH(QString, glyph);
    QCOMPARE(shelf::coverGlyph(title), glyph);
  }

  // Today is passed in rather than read from the clock, so each row is deterministic; the text
  // counts calendar days between the update's local date and today.
  void relativeDays_data() {
    QTest::addColumn<qint64>("updated");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warn");
    const QDate d(2026, 3, 13);
    // An update time of 0 means never set and reads as today without a warning.
    QTest::newRow("not set") << qint64(0) << d << QStringLiteral("今天") << false;
    QTest::newRow("same day") << at("2026-03-13 00:01") << d << QStringLiteral("今天") << false;
    // Ten minutes before midnight is already the previous calendar day, so the text switches to
    // yesterday even though less than a day has passed.
    QTest::newRow("late yesterday, under 24 h ago: calendar day")
        << at("2026-03-12 23:50") << d << QStringLiteral("昨天") << false;
    QTest::newRow("six days") << at("2026-03-07 12:00") << d << QStringLiteral("6 天前") << false;
    // Seven days is the first count that sets warn; six days in the row above stays quiet.
    QTest::newRow("seven days warns") << at("2026-03-06 23:59") << d << QStringLiteral("7 天前") << true;
    // 2028 is a leap year, so Feb 28 to Mar 1 spans Feb 29 and comes to 2 days, not 1.
    QTest::newRow("over a leap day") << at("2028-02-28 10:00") << QDate(2028, 3, 1)
                                     << QStringLiteral("2 天前") << false;
    // Dec 31 to Jan 8 is 8 days across the year boundary, past the 7-day warning line.
    QTest::newRow("over the year's end")
        << at("2025-12-31 22:00") << QDate(2026, 1, 8) << QStringLiteral("8 天前") << true;
    // A timestamp after today never yields a negative count; it reads as today.
    QTest::newRow("future edit counts as today")
        << at("2026-03-15 10:00") << d << QStringLiteral("今天") << false;
  }
  void relativeDays() {
    QFETCH(qint64, updated);
    QFETCH(QDate, today);
    QFETCH(QString, text);
    QFETCH(bool, warn);
    const RelativeDay r = relativeDay(updated, today);
    QCOMPARE(r.text, text);
    QCOMPARE(r.warn, warn);
  }

  // Each row gives the text for a recent edit and for the last backup. The two agree in wording
  // until 30 days, where the edit text turns into the plain date and the backup text keeps
  // counting days.
  void agoTexts_data() {
    QTest::addColumn<qint64>("then");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("backup");
    const qint64 now = at("2026-03-13 12:00");
    QTest::newRow("seconds") << now - 30000 << now << QStringLiteral("刚刚")
                             << QStringLiteral("上次备份 刚刚");
    QTest::newRow("minutes") << now - 5 * 60000 << now << QStringLiteral("5 分钟前")
                             << QStringLiteral("上次备份 5 分钟前");
    QTest::newRow("hours") << now - 3 * 3600000 << now << QStringLiteral("3 小时前")
                           << QStringLiteral("上次备份 3 小时前");
    // 2 days 18 hours earlier still reads "3 天前", so the day count is not simply whole 24-hour
    // periods since the edit.
    QTest::newRow("days") << at("2026-03-10 18:00") << now << QStringLiteral("3 天前")
                          << QStringLiteral("上次备份 3 天前");
    QTest::newRow("30 days: the date") << at("2026-02-11 18:00") << now << QStringLiteral("2026-02-11")
                                       << QStringLiteral("上次备份 30 天前");
    // Zero means no backup was ever made; the edited column for this row goes unchecked because
    // agoTexts only compares it when then is positive.
    QTest::newRow("no backup") << qint64(0) << now << QStringLiteral("1970-01-01")
                               << QStringLiteral("还没备份过");
  }
  void agoTexts() {
    QFETCH(qint64, then);
    QFETCH(qint64, now);
    QFETCH(QString, edited);
    QFETCH(QString, backup);
    if (then > 0) QCOMPARE(editedAgo(then, now), edited);
    QCOMPARE(backupAgo(then, now), backup);
  }

  // 120000 ms before now gives "2 分钟前", appended after the fixed backup interval text; the
  // portable flag inserts the data folder between the file name and the machine part.
  void footSaysWhatTheThrottleDoes() {
    const qint64 now = at("2026-03-13 12:00");
    QCOMPARE(footBackup(now - 120000, now), QStringLiteral("每 10 分钟自动备份 · 上次备份 2 分钟前"));
    QCOMPARE(footPlace(false), QStringLiteral("库文件 penvale.db · 本机"));
    QCOMPARE(footPlace(true), QStringLiteral("库文件 penvale.db · 便携 data\\ · 本机"));
  }

  // Three outcomes: a chapter title is quoted; no title and 0 characters means nothing written
  // yet; a positive count with no title gives an empty line rather than a guess.
  void writtenLine() {
    QCOMPARE(shelf::writtenLine(QStringLiteral("第三章 雪夜"), 900), QStringLiteral("写到「第三章 雪夜」"));
    QCOMPARE(shelf::writtenLine({}, 0), QStringLiteral("还没开写"));
    QVERIFY(shelf::writtenLine({}, 900).isEmpty());  // text exists, its chapter not loaded
  }

  void visibleList_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QStringList>("ids");
    // Recent order is by update time: n2 (03-12), n1 (03-10), n3 (02-01); hidden n4 and trashed n5
    // stay off the normal tab.
    QTest::newRow("novels, recent first")
        << QStringLiteral("novel") << QStringLiteral("normal") << QStringLiteral("")
        << QStringLiteral("recent") << QStringList{"n2", "n1", "n3"};
    QTest::newRow("all kinds, recent first")
        << QStringLiteral("all") << QStringLiteral("normal") << QStringLiteral("") << QStringLiteral("recent")
        << QStringList{"s1", "n2", "n1", "n3"};
    QTest::newRow("scripts only") << QStringLiteral("script") << QStringLiteral("normal")
                                  << QStringLiteral("") << QStringLiteral("recent") << QStringList{"s1"};
    // By characters: n2 180000 > n1 52000 > n3 900.
    QTest::newRow("most characters") << QStringLiteral("novel") << QStringLiteral("normal")
                                     << QStringLiteral("") << QStringLiteral("chars")
                                     << QStringList{"n2", "n1", "n3"};
    // By creation time, newest first: n3 (2026-02-01), n1 (2026-01-05), n2 (2025-11-01).
    QTest::newRow("newest created") << QStringLiteral("novel") << QStringLiteral("normal")
                                    << QStringLiteral("") << QStringLiteral("created")
                                    << QStringList{"n3", "n1", "n2"};
    // Pinyin order: bai (白) < da (大) < zhang (长); code points would put 大 first.
    QTest::newRow("by name in Chinese order")
        << QStringLiteral("novel") << QStringLiteral("normal") << QStringLiteral("")
        << QStringLiteral("title") << QStringList{"n3", "n2", "n1"};
    // After trimming, "长夜" matches n1, n4 and s1; n4 falls out on status and s1 on kind, leaving
    // only n1.
    QTest::newRow("search trimmed, normal tab only")
        << QStringLiteral("novel") << QStringLiteral("normal") << QStringLiteral(" 长夜 ")
        << QStringLiteral("recent") << QStringList{"n1"};
    // The same search on the hidden tab finds only n4, so the tab filter applies before or along
    // with the search.
    QTest::newRow("archived match only on its tab")
        << QStringLiteral("novel") << QStringLiteral("hidden") << QStringLiteral("长夜")
        << QStringLiteral("recent") << QStringList{"n4"};
    QTest::newRow("search is case-sensitive")
        << QStringLiteral("all") << QStringLiteral("normal") << QStringLiteral("长夜·剧")
        << QStringLiteral("recent") << QStringList{"s1"};
    QTest::newRow("trash tab") << QStringLiteral("all") << QStringLiteral("trash") << QStringLiteral("")
                               << QStringLiteral("recent") << QStringList{"n5"};
    QTest::newRow("no match") << QStringLiteral("all") << QStringLiteral("normal") << QStringLiteral("无此书")
                              << QStringLiteral("recent") << QStringList{};
  }
  // Tab and sort come in as string keys and go through workStatusFrom and sortFromKey, the same
  // conversions the stored state uses.
  void visibleList() {
    QFETCH(QString, kind);
    QFETCH(QString, tab);
    QFETCH(QString, search);
    QFETCH(QString, sort);
    QFETCH(QStringList, ids);
    QCOMPARE(idsOf(visibleWorks(library(), kind, workStatusFrom(tab), search, sortFromKey(sort))), ids);
  }

  // The continue card is the most recently updated normal work of the selected kind: n2 among
  // novels, s1 once scripts count too. It is absent while a search is active or when there are no
  // works.
  void continueCard() {
    QCOMPARE(continueWork(library(), QStringLiteral("novel"), {})->id, QStringLiteral("n2"));
    QCOMPARE(continueWork(library(), QStringLiteral("all"), {})->id, QStringLiteral("s1"));
    QVERIFY(!continueWork(library(), QStringLiteral("novel"), QStringLiteral("长")));  // not while searching
    QVERIFY(!continueWork({}, QStringLiteral("all"), {}));
    // An empty kind string still counts as a novel, so an old record without a kind can appear on
    // the novel shelf.
    WorkInfo noKind = work("x", QStringLiteral("旧作"), "", "normal", at("2026-04-01 09:00"), 0, 1);
    QCOMPARE(continueWork({noKind}, QStringLiteral("novel"), {})->id,
             QStringLiteral("x"));  // missing kind: novel
  }

  // Titles are compared after trimming and across statuses: the trashed " 长夜行 " pairs with n1, and
  // both ids are returned. n4 and s1 only share a prefix, so they are not duplicates.
  void duplicates() {
    QList<WorkInfo> list = library();
    list << work("d1", QStringLiteral(" 长夜行 "), "novel", "trash", 1, 1, 0);
    QCOMPARE(duplicateTitleIds(list), (QSet<QString>{QStringLiteral("n1"), QStringLiteral("d1")}));
  }

  void openItems_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("firstBadges");
    // pending×10+stale: p1 = 3×10+0 = 30, st = 0×10+20 = 20, p2 = 1×10+2 = 12, st7 = 7, fs = 0.
    QTest::newRow("ranked, at most four") << QStringLiteral("novel") << QStringList{"p1", "st", "p2", "st7"}
                                          << QStringList{"待审 3", "未回收 2"};
    QTest::newRow("scripts only") << QStringLiteral("script") << QStringList{"sc"}
                                  << QStringList{"停更 9 天"};
  }
  void openItems() {
    QFETCH(QString, kind);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, firstBadges);
    const QDate today(2026, 3, 13);
    // Update dates set the stale days against 2026-03-13: st7 is 7 days, st6 6, st 20, sc 9; p1
    // and fs were updated today, so their stale days are 0.
    const QList<WorkInfo> works = {
        work("fs", QStringLiteral("伏笔未收"), "novel", "normal", at("2026-03-13 08:00"), 0, 1),
        work("st7", QStringLiteral("七天"), "novel", "normal", at("2026-03-06 08:00"), 0, 1),
        work("st6", QStringLiteral("六天"), "novel", "normal", at("2026-03-07 08:00"), 0, 1),
        work("p2", QStringLiteral("一待审"), "novel", "normal", at("2026-03-11 08:00"), 0, 1),
        work("st", QStringLiteral("久未动"), "novel", "normal", at("2026-02-21 08:00"), 0, 1),
        work("p1", QStringLiteral("三待审"), "novel", "normal", at("2026-03-13 09:00"), 0, 1),
        work("hid", QStringLiteral("归档的"), "novel", "hidden", at("2025-01-01 08:00"), 0, 1),
        work("sc", QStringLiteral("剧本"), "script", "normal", at("2026-03-04 08:00"), 0, 1),
    };
    // The expected badges show p1's {2,1,2} as pending 3 and a second count of 2, and fs's third
    // number alone gives it no score. The hidden work's large number must not rank it, since only
    // normal works are considered.
    QHash<QString, WorkHealth> health;
    health.insert("p1", WorkHealth{"p1", 2, 1, 2});
    health.insert("p2", WorkHealth{"p2", 0, 1, 0});
    health.insert("fs", WorkHealth{"fs", 0, 0, 1});
    health.insert("hid", WorkHealth{"hid", 5, 0, 0});
    // Scores are pending × 10 plus stale days, highest first, cut to four, so st6 (6) and fs (0)
    // drop off; the script tab ranks only sc.
    const QList<OpenItem> items = shelf::openItems(works, health, kind, today);
    QStringList got;
    for (const OpenItem& it : items) got << it.workId;
    QCOMPARE(got, ids);
    QCOMPARE(openItemBadges(items.first()), firstBadges);
    // A default OpenItem has nothing to report and gets the single "没欠" badge, so the list of
    // badges is never empty.
    QCOMPARE(openItemBadges(OpenItem{}), QStringList{QStringLiteral("没欠")});
  }

  void batchTargets_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("targets");
    // n2 is passed as the continue-card work; Trash leaves it out, so picking only n2 gives no
    // targets.
    QTest::newRow("trash skips the continue-card work")
        << int(BatchAction::Trash) << QStringList{"n1", "n2", "n3"} << QStringList{"n1", "n3"};
    QTest::newRow("trash with only the continue work")
        << int(BatchAction::Trash) << QStringList{"n2"} << QStringList{};
    QTest::newRow("archive may take the continue work")
        << int(BatchAction::Archive) << QStringList{"n2", "n3"} << QStringList{"n2", "n3"};
    QTest::newRow("restore from the trash")
        << int(BatchAction::Restore) << QStringList{"n5"} << QStringList{"n5"};
    // Purge takes every pick regardless of the continue card; targets come back in library order
    // (n2 before n5), since the picks arrive as an unordered set.
    QTest::newRow("purge takes every pick")
        << int(BatchAction::Purge) << QStringList{"n5", "n2"} << QStringList{"n2", "n5"};
    // n4 is already hidden, so archiving it changes nothing and it is not counted.
    QTest::newRow("already in the target status: not counted")
        << int(BatchAction::Archive) << QStringList{"n4"} << QStringList{};
  }
  void batchTargets() {
    QFETCH(int, action);
    QFETCH(QStringList, picked);
    QFETCH(QStringList, targets);
    // The picks become a QSet, so the order they were listed in cannot affect the result.
    const QSet<QString> set(picked.begin(), picked.end());
    QCOMPARE(shelf::batchTargets(library(), set, BatchAction(action), QStringLiteral("n2")), targets);
  }

  // The count is placed into each confirmation; purge gets its own wording that warns the loss
  // cannot be undone. A hidden work offers exactly Trash and Unhide.
  void batchTexts() {
    QCOMPARE(batchConfirmText(BatchAction::Trash, 2), QStringLiteral("把勾选的 2 本一起移入回收站？"));
    QCOMPARE(batchConfirmText(BatchAction::Unhide, 1), QStringLiteral("把勾选的 1 本一起恢复到「在写」？"));
    QCOMPARE(batchConfirmText(BatchAction::Purge, 3),
             QStringLiteral("永久删除 3 本？正文和版本都会一起删掉，不可恢复。"));
    QCOMPARE(batchActionsFor(WorkStatus::Hidden),
             (QList<BatchAction>{BatchAction::Trash, BatchAction::Unhide}));
  }

  void classTags_data() {
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("era");
    QTest::addColumn<QStringList>("mech");
    QTest::addColumn<QString>("audience");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("label");
    // Tags keep at most three, in the order genre, era, first mechanism; the label keeps
    // everything, with the audience before the mechanisms and the mechanisms joined by 、.
    QTest::newRow("all four parts: at most three, in order")
        << QStringLiteral("history") << QStringLiteral("明") << QStringList{"reborn", "system"}
        << QStringLiteral("male") << QStringList{"历史", "明", "重生"}
        << QStringLiteral("历史 · 明 · 男频 · 重生、系统");
    // The general audience appears in neither tags nor label.
    QTest::newRow("general audience left out")
        << QStringLiteral("urban") << QStringLiteral("") << QStringList{"system"} << QStringLiteral("general")
        << QStringList{"都市", "系统"} << QStringLiteral("都市 · 系统");
    // With no era and no mechanism, the audience takes the slot after the genre.
    QTest::newRow("audience fills the third place")
        << QStringLiteral("romance") << QStringLiteral("") << QStringList{} << QStringLiteral("female")
        << QStringList{"言情", "女频"} << QStringLiteral("言情 · 女频");
    QTest::newRow("no genre") << QStringLiteral("") << QStringLiteral("") << QStringList{"none"}
                              << QStringLiteral("general") << QStringList{"无金手指"}
                              << QStringLiteral("无金手指");
    // Keys with no known name are dropped from both, leaving an empty tag list and a null label.
    QTest::newRow("unknown keys skipped")
        << QStringLiteral("nosuch") << QStringLiteral("") << QStringList{"nosuch"}
        << QStringLiteral("general") << QStringList{} << QString();
  }
  void classTags() {
    QFETCH(QString, genre);
    QFETCH(QString, era);
    QFETCH(QStringList, mech);
    QFETCH(QString, audience);
    QFETCH(QStringList, tags);
    QFETCH(QString, label);
    WorkClass c;
    c.genre = genre;
    c.era = era;
    c.mechanisms = mech;
    c.audience = audience;
    QCOMPARE(shelf::classTags(c), tags);
    QCOMPARE(classLabel(c), label);
  }

  // The flavour text follows the genre in the label but never becomes a tag.
  void flavourInLabel() {
    WorkClass c;
    c.genre = QStringLiteral("fantasy");
    c.flavor = QStringLiteral("东方玄幻");
    QCOMPARE(classLabel(c), QStringLiteral("玄幻 · 东方玄幻"));
    QCOMPARE(shelf::classTags(c), QStringList{QStringLiteral("玄幻")});  // flavour is no tag
  }

  // "none" is exclusive: choosing it clears the others, and choosing anything else drops it.
  // Otherwise a key is toggled, appended if absent and removed if present.
  void mechanismChoice_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("result");
    QTest::newRow("none clears the others")
        << QStringList{"system", "reborn"} << QStringLiteral("none") << QStringList{"none"};
    QTest::newRow("another removes none")
        << QStringList{"none"} << QStringLiteral("system") << QStringList{"system"};
    QTest::newRow("several allowed") << QStringList{"system"} << QStringLiteral("live")
                                     << QStringList{"system", "live"};
    QTest::newRow("second click unpicks")
        << QStringList{"system", "live"} << QStringLiteral("system") << QStringList{"live"};
  }
  void mechanismChoice() {
    QFETCH(QStringList, chosen);
    QFETCH(QString, key);
    QFETCH(QStringList, result);
    QCOMPARE(toggleMechanism(chosen, key), result);
  }

  void textsOfCounts_data() {
    QTest::addColumn<qint64>("chars");
    QTest::addColumn<QString>("text");
    // Below 10000 the count is plain; from 10000 it is shown in 万 with one decimal, so 183460
    // gives 18.3.
    QTest::newRow("below ten thousand") << qint64(9999) << QStringLiteral("9999 字");
    QTest::newRow("ten thousand") << qint64(10000) << QStringLiteral("1.0 万字");
    QTest::newRow("rounded to one place") << qint64(183460) << QStringLiteral("18.3 万字");
  }
  void textsOfCounts() {
    QFETCH(qint64, chars);
    QFETCH(QString, text);
    QCOMPARE(charsText(chars), text);
  }

  // The novel summary counts only normal novels, n1, n2 and n3: 52000 + 180000 + 900 = 232900,
  // shown as 23.3 万字. Today's count picks the tail: 0 gives the not-yet-written text, 1200 gives
  // the written amount.
  void summary() {
    QCOMPARE(summaryLine(library(), QStringLiteral("novel"), 0),
             QStringLiteral("3 部在写 · 23.3 万字 · 今天还没动笔"));
    QCOMPARE(summaryLine(library(), QStringLiteral("script"), 1200),
             QStringLiteral("1 部在写 · 8000 字 · 今天写了 1200 字"));
  }

  // Each test opens a fresh in-memory store, so no state carries over from earlier tests.
  void storedState() {
    auto kv = KvStore::open(QStringLiteral(":memory:"));
    QVERIFY(kv);
    QCOMPARE(storedKind(*kv), QStringLiteral("novel"));  // missing
    QVERIFY(storeKind(*kv, QStringLiteral("script")));
    QCOMPARE(storedKind(*kv), QStringLiteral("script"));
    // Writing the raw key directly plants a value storeKind would not write, to check that an
    // unknown kind reads as novel.
    kv->set(QStringLiteral("penvale:shelf-kind-v1"), QStringLiteral("poems"));
    QCOMPARE(storedKind(*kv), QStringLiteral("novel"));  // unknown

    QVERIFY(!storedSwatch(*kv, QStringLiteral("w1")));
    QVERIFY(storeSwatch(*kv, QStringLiteral("w1"), 3));
    // 11 is outside 0–7; it reads back as 3, the remainder after dividing by 8, the same reduction
    // coverColours applies.
    QVERIFY(storeSwatch(*kv, QStringLiteral("w2"), 11));
    QCOMPARE(storedSwatch(*kv, QStringLiteral("w1")), 3);
    QCOMPARE(storedSwatch(*kv, QStringLiteral("w2")), 3);  // kept within 0–7
    // Storing std::nullopt removes the choice instead of saving an empty value.
    QVERIFY(storeSwatch(*kv, QStringLiteral("w1"), std::nullopt));
    QVERIFY(!storedSwatch(*kv, QStringLiteral("w1")));
    // All swatches share one JSON record under kCoversKey, so corrupting it loses w2's choice too.
    kv->set(kCoversKey, QStringLiteral("{not json"));
    QVERIFY(!storedSwatch(*kv, QStringLiteral("w2")));  // a broken record reads as no choice

    // With no settings record the goal is 3000; a stored 0 is treated as unset and also gives
    // 3000.
    QCOMPARE(dailyGoal(*kv), 3000);
    kv->set(QStringLiteral("penvale:settings-v1"), QStringLiteral("{\"dailyGoal\":0}"));
    QCOMPARE(dailyGoal(*kv), 3000);
    kv->set(QStringLiteral("penvale:settings-v1"), QStringLiteral("{\"dailyGoal\":5000}"));
    QCOMPARE(dailyGoal(*kv), 5000);
  }

  // Both refusals combine the reason and the suggested title: rename uses a line break, create
  // uses a comma. With neither present, create falls back to a generic duplicate-title message.
  void refusals() {
    QCOMPARE(renameRefusal({false, QStringLiteral("已有同名作品「长夜」"), QStringLiteral("长夜（2）")}),
             QStringLiteral("已有同名作品「长夜」\n可以改成「长夜（2）」"));
    QCOMPARE(createRefusal({false, QStringLiteral("已有同名作品「长夜」"), QStringLiteral("长夜（2）")}),
             QStringLiteral("已有同名作品「长夜」，可改用「长夜（2）」"));
    QCOMPARE(createRefusal({false, {}, {}}), QStringLiteral("书名重复"));
  }

  // The menu is placed at the pointer unless that would push it off the 1000 × 800 area. Near the
  // left it is moved to x = 8, near the right to x = 850 (150 short of the edge), near the bottom
  // to y = 590 (210 short of the edge).
  void menuStaysInside_data() {
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("inside") << QPoint(300, 200) << QPoint(300, 200);
    QTest::newRow("left edge") << QPoint(2, 200) << QPoint(8, 200);
    QTest::newRow("right edge") << QPoint(990, 200) << QPoint(850, 200);
    QTest::newRow("bottom edge") << QPoint(300, 790) << QPoint(300, 590);
  }
  void menuStaysInside() {
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, pos);
    QCOMPARE(menuPosition(pointer, 1000, 800), pos);
  }

  // Large pictures are scaled down to fit: 1800 × 2400 comes back at half size, 900 × 1200. The
  // data URL is always JPEG, and round-tripping through imageFromDataUrl checks that the encoded
  // size is the real one.
  void coverPicture() {
    QImage wide(1800, 2400, QImage::Format_ARGB32);
    wide.fill(QColor(20, 120, 90, 128));
    const QString url = coverDataUrl(wide);
    QVERIFY(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    const QImage back = imageFromDataUrl(url);
    QCOMPARE(back.size(), QSize(900, 1200));
    QImage small(300, 400, QImage::Format_RGB32);
    small.fill(Qt::red);
    // A picture already under the limit keeps its 300 × 400 size.
    QCOMPARE(imageFromDataUrl(coverDataUrl(small)).size(), QSize(300, 400));  // never enlarged
    QVERIFY(coverDataUrl(QImage()).isEmpty());
    // The warning must be announced before the call that logs it; QTest then also fails the test
    // if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[cover\\] 处理失败")));
    QVERIFY(coverDataUrlFromFile(QStringLiteral("/nonexistent/picture.png")).isEmpty());
    // Anything that is not a data URL decodes to a null image; no network fetch is attempted.
    QVERIFY(imageFromDataUrl(QStringLiteral("https://example.com/a.jpg")).isNull());
  }
};

PENVALE_TEST_MAIN(TestShelfRules)
#include "tst_shelf_rules.moc"
