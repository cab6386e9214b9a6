/*
 * Drives the export panel against a fake program that records each file write and each clipboard
 * text instead of touching the disk. Program hands the panel its services: single and batch
 * writers, a clipboard callback, an in-memory key-value store, and a manual clock and scheduler,
 * so file names and timed messages depend only on the set time. A test sets Program's switches
 * (writeError, holdWrites, clipboardWorks) before acting and reads back the recorded names, texts
 * and clipboard afterwards. Holding writes pairs two semaphores so that a write pauses until the
 * test has asked to stop.
 */
#include <QApplication>
#include <QLineEdit>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include "manual_time.h"
#include "store/kvstore.h"
#include "testenv.h"
#include "ui/exchange/export_panel.h"
#include "work_builders.h"

using namespace penvale;
using namespace penvale::exchange;
using penvale::testing::chapter;

namespace {

// One volume of two chapters; the tests compare the exported names and texts against its titles.
WorkDoc book() {
  return WorkDoc{u"长夜"_qs,
                 {Volume{u"v1"_qs,
                         u"第一卷"_qs,
                         {chapter(u"c1"_qs, u"第一章"_qs, u"<p>旧的</p>"_qs, 2),
                          chapter(u"c2"_qs, u"第二章"_qs, u"<p>乙 乙</p>"_qs, 2)}}}};
}

// Records what the panel asks of the program; the clipboard answers as told.
struct Program {
  testing::ManualClock clock{1797388200000};  // 2026-12-16 10:30 in Shanghai
  testing::ManualScheduler scheduler{clock};
  std::unique_ptr<KvStore> kv = KvStore::open(u":memory:"_qs);
  // Filled in by the writer callbacks so a test can see what would have been written.
  QString batchFolder;
  QStringList batchNames;
  QStringList batchTexts;
  QString singleName;
  // When set, saveFile fails with this text instead of succeeding.
  std::optional<QString> writeError;
  // When set, a write waits for `proceed` after announcing itself on `writing`, and honours
  // a stop that came meanwhile.
  bool holdWrites = false;
  QSemaphore writing;
  QSemaphore proceed;
  // Returns false at once unless holdWrites is set. Otherwise it releases writing so the test
  // knows a write began, waits up to 10 seconds for proceed, and returns whether a stop came
  // meanwhile.
  bool held(const tasks::CancelToken& stop) {
    if (!holdWrites) return false;
    writing.release();
    proceed.tryAcquire(1, 10000);
    return stop.cancelled();
  }
  QStringList clipboard;
  bool clipboardWorks = true;

  // With withHost false, the writer and clipboard callbacks stay unset, which the panel treats as
  // having no host to write through.
  ExportPanelServices services(bool withHost = true) {
    ExportPanelServices s;
    if (withHost) {
      // A stopped write returns before recording anything, so singleName and the batch lists keep
      // their old values.
      s.writer.saveFile = [this](const QString& name, const QByteArray&, const tasks::CancelToken& stop) {
        if (held(stop)) return host::Result<QString>::failure(host::kExportStopped);
        singleName = name;
        return writeError ? host::Result<QString>::failure(*writeError)
                          : host::Result<QString>::success(u"/exports/"_qs + name);
      };
      s.writer.saveBatch = [this](const QString& folder, const QList<host::ExportFile>& files,
                                  const tasks::CancelToken& stop, tasks::Progress&) {
        if (held(stop)) return host::Result<QString>::failure(host::kExportStopped);
        batchFolder = folder;
        for (const auto& f : files) {
          batchNames << f.name;
          batchTexts << f.text;
        }
        return host::Result<QString>::success(u"/exports/"_qs + folder);
      };
      // The text is recorded even when the copy is made to fail, and done is called before the
      // callback returns.
      s.setClipboard = [this](const QString& text, std::function<void(const host::Failure&)> done) {
        clipboard << text;
        done(clipboardWorks ? host::Failure() : host::Failure(u"busy"_qs));
      };
    }
    s.kv = kv.get();
    s.clock = &clock;
    s.scheduler = &scheduler;
    return s;
  }
};

}  // namespace

class TestExportPanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void defaultExportIsABatchOfTheEditorsText();
  void singleExportFailureAndNoHost();
  void stopEndsAnExportWithoutFiles();
  void scriptHidesNovelOptions();
  void copyToClipboard();
  void submissionCard();
};

// The reader passed to setWork returns the editor's unsaved text for c1, so the export has to use
// it rather than the document's stored content.
void TestExportPanel::defaultExportIsABatchOfTheEditorsText() {
  Program program;
  ExportPanel panel(program.services());
  QSignalSpy exported(&panel, &ExportPanel::exported);
  // The chapter in the editor has text the document does not have yet.
  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs,
                [](const Chapter& ch) { return ch.id == u"c1" ? u"<p>刚打的字</p>"_qs : ch.content; });
  QCOMPARE(panel.exportButtonText(), u"导出");
  QCOMPARE(panel.closeButtonText(), u"取消");
  QVERIFY(panel.oneFileOptionShown());
  panel.startExport();
  // The panel is running as soon as startExport returns, before the write has finished.
  QVERIFY(panel.running());
  QCOMPARE(panel.exportButtonText(), u"正在生成…");
  QTRY_VERIFY(!panel.running());
  QCOMPARE(panel.exportMessage(), u"已导出");
  QCOMPARE(panel.exportedPath(), u"/exports/长夜-20261216-1030");
  QCOMPARE(exported.size(), 1);
  QCOMPARE(program.batchNames, (QStringList{u"001 第一章.txt"_qs, u"002 第二章.txt"_qs}));
  // The title, an empty line, then the paragraph with a full-width indent, all ending in CRLF.
  QCOMPARE(program.batchTexts.first(), u"第一章\r\n\r\n　　刚打的字\r\n"_qs);
  QCOMPARE(panel.exportButtonText(), u"再导出一份");
  QCOMPARE(panel.closeButtonText(), u"关闭");
}

void TestExportPanel::singleExportFailureAndNoHost() {
  Program program;
  ExportPanel panel(program.services());
  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
  panel.chooseFormat(ExportFormat::Docx);
  QVERIFY(!panel.oneFileOptionShown());
  program.writeError = u"磁盘已满"_qs;
  panel.startExport();
  QTRY_VERIFY(!panel.running());
  // Docx goes through saveFile as a single file with the .docx extension; after the failure the
  // button goes back to 导出.
  QCOMPARE(program.singleName, u"长夜-20261216-1030.docx");
  QCOMPARE(panel.exportMessage(), u"导出失败：磁盘已满");
  QCOMPARE(panel.exportButtonText(), u"导出");

  // A panel without host callbacks refuses on the spot and never enters running.
  ExportPanel preview(program.services(false));
  preview.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
  preview.startExport();
  QVERIFY(!preview.running());
  QCOMPARE(preview.exportMessage(), u"浏览器预览模式不能写文件，请用安装版导出。");
}

void TestExportPanel::stopEndsAnExportWithoutFiles() {
  Program program;
  program.holdWrites = true;
  // The write runs on these workers, so held() blocks a worker while the test thread waits on
  // writing and then asks to stop.
  tasks::BackgroundTasks workers(2);
  ExportPanelServices services = program.services();
  services.tasks = &workers;
  ExportPanel panel(std::move(services));
  QSignalSpy exported(&panel, &ExportPanel::exported);
  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
  QVERIFY(!panel.stopShown());

  panel.startExport();
  QVERIFY(panel.stopShown());
  QCOMPARE(panel.stopButtonText(), u"停止导出");
  QVERIFY(program.writing.tryAcquire(1, 10000));  // the batch is being written
  // The stop comes before proceed is released, so held() sees a cancelled token and the writer
  // returns kExportStopped without recording any files.
  panel.stopExport();
  QCOMPARE(panel.stopButtonText(), u"正在停止…");
  program.proceed.release();
  QTRY_VERIFY(!panel.running());
  QCOMPARE(panel.exportMessage(), u"导出已停止，没有留下文件");
  QVERIFY(program.batchNames.isEmpty());
  QCOMPARE(exported.size(), 0);
  QVERIFY(!panel.stopShown());
  QCOMPARE(panel.exportButtonText(), u"导出");

  // One chapter is written at once: no stop is offered, and the next export is not stopped.
  panel.chooseScope(ExportScope::Chapter);
  panel.startExport();
  QVERIFY(!panel.stopShown());
  QVERIFY(program.writing.tryAcquire(1, 10000));
  program.proceed.release();
  QTRY_VERIFY(!panel.running());
  QCOMPARE(panel.exportMessage(), u"已导出");
  QCOMPARE(program.singleName, u"长夜-20261216-1030.txt");
  QCOMPARE(exported.size(), 1);
}

void TestExportPanel::scriptHidesNovelOptions() {
  Program program;
  ExportPanel panel(program.services());
  // Empty chapter and volume ids mean there is no current episode.
  panel.setWork(book(), WorkKind::Script, u"w1"_qs, QString(), QString());
  QVERIFY(!panel.indentOptionShown());
  QVERIFY(panel.noteText().startsWith(u"集内以 △ 开头的行"));
  panel.chooseScope(ExportScope::Chapter);  // no current episode: refused
  QCOMPARE(panel.choices().scope, ExportScope::All);

  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
  QVERIFY(panel.indentOptionShown());
  // The preset also turns includeTitles off.
  panel.choosePreset(Preset::Fanqie);
  QVERIFY(!panel.choices().includeTitles);
  QVERIFY(panel.presetNoteText().startsWith(u"逐章 TXT"));
  panel.chooseScope(ExportScope::Chapter);
  QCOMPARE(panel.noteText(), u"只导出当前这一章");
  QVERIFY(!panel.oneFileOptionShown());
}

void TestExportPanel::copyToClipboard() {
  Program program;
  ExportPanel panel(program.services());
  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c2"_qs, u"v1"_qs);
  panel.copyChapter();
  // The clipboard form has a single CRLF after the title, unlike the blank line in the file
  // export.
  QCOMPARE(program.clipboard, QStringList{u"第二章\r\n　　乙 乙\r\n"_qs});
  QCOMPARE(panel.copyMessage(), u"已复制 5 字，去平台后台直接粘贴");
  program.clipboardWorks = false;
  // With the clipboard failing, the attempted text is still recorded, which lets the test check
  // that it starts with the work and volume titles.
  panel.copyVolume();
  QVERIFY(program.clipboard.last().startsWith(u"长夜\r\n\r\n\r\n第一卷\r\n"));
  QCOMPARE(panel.copyMessage(), u"复制没成功：系统不让我们写剪贴板");
}

void TestExportPanel::submissionCard() {
  Program program;
  {
    // This panel lives only inside the block, so the value must be in the store per work once the
    // panel is gone.
    ExportPanel panel(program.services());
    panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
    QTest::keyClicks(panel.profileField(0), QStringLiteral("Ye"));  // typed, as the author would
  }
  QVERIFY(
      program.kv->get(u"penvale:submit-profile-v1:w1"_qs).value_or(QString()).contains(u"\"pen\":\"Ye\""));

  ExportPanel panel(program.services());
  panel.setWork(book(), WorkKind::Novel, u"w1"_qs, u"c1"_qs, u"v1"_qs);
  QCOMPARE(panel.profileField(0)->text(), u"Ye");  // kept for the work
  panel.copyCard();
  QVERIFY(program.clipboard.last().startsWith(
      u"书名：长夜\n作者：Ye\n平台：（未填）\n体量：4 字 · 2 章（连载中）"));
  QCOMPARE(panel.cardMessage(), u"资料卡已复制，直接贴给编辑");
  // The card message lasts 3200 ms of scheduler time: it is still there after 3199 and gone after
  // one more.
  program.scheduler.advance(3199);
  QVERIFY(!panel.cardMessage().isEmpty());
  program.scheduler.advance(1);
  QVERIFY(panel.cardMessage().isEmpty());

  program.clipboardWorks = false;
  panel.copyCard();
  // The fallback field holds exactly the text that was offered to the failing clipboard.
  QVERIFY(panel.cardFallbackShown());
  QCOMPARE(panel.cardFallbackText(), program.clipboard.last());
  QCOMPARE(panel.cardMessage(), u"剪贴板被别的程序占着：下面这段已选中，Ctrl+C 手抄一次");
}

PENVALE_TEST_GUI_MAIN(TestExportPanel)
#include "tst_export_panel.moc"
