// Every dialog of the program in the dark and the paper theme: its text must stand out from
// its ground (no pale labels on a pale dialog, no light dialogs in the dark program). With
// PENVALE_SCREENSHOT_DIR set, each dialog is also saved there as a picture.
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "context_run.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/application.h"
#include "ui/exchange/export_panel.h"
#include "ui/exchange/import_panel.h"
#include "ui/main_window.h"
#include "ui/safety/backup_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/theme_style.h"
#include "ui/shelf/new_work_dialog.h"
#include "ui/shelf/workstation.h"
#include "ui/workspace/editor_view.h"

using namespace penvale;

class TestDialogLooks : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void textStandsOutInEveryDialog_data();
  void textStandsOutInEveryDialog();
  void exportFieldsKeepTheirHeight();
};

namespace {

// Turns an sRGB colour into relative luminance. Each channel is linearised, with small values
// divided by 12.92 and the rest passed through the 2.4 power curve, then weighted
// 0.2126/0.7152/0.0722. White gives 1.0 and black gives 0.
double luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The ratio does not depend on argument order and runs from 1 for equal colours up to 21 for black
// on white: (1+0.05)/(0+0.05) = 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The labels and fields of `dialog` whose text is hard to read on the dialog's ground.
QStringList hardToRead(QDialog* dialog) {
  // Labels are measured against the dialog's Window colour, not against any background of their
  // own.
  const QColor ground = dialog->palette().color(QPalette::Window);
  QStringList out;
  for (QLabel* l : dialog->findChildren<QLabel*>()) {
    // Skips hidden labels, blank labels and text starting with '<'. That last test is used as the
    // sign of rich text, whose drawn colours need not be the palette's WindowText.
    if (!l->isVisible() || l->text().trimmed().isEmpty() || l->text().startsWith(u'<')) continue;
    const double c = contrast(l->palette().color(QPalette::WindowText), ground);
    // Anything under a ratio of 3.0 is reported as its first 12 characters plus the ratio to one
    // decimal, for example "作品名 (2.4)".
    if (c < 3.0) out << QStringLiteral("%1 (%2)").arg(l->text().left(12)).arg(c, 0, 'f', 1);
  }
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    if (!e->isVisible()) continue;
    // Line edits are judged on their own palette, Text against Base, because the field paints its
    // own ground.
    const double c = contrast(e->palette().color(QPalette::Text), e->palette().color(QPalette::Base));
    if (c < 3.0) out << QStringLiteral("field %1 (%2)").arg(e->placeholderText()).arg(c, 0, 'f', 1);
  }
  return out;
}

using Run = testing::ContextRun;

void shoot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  // QVERIFY inside this void helper returns only from the helper when the save fails, and marks
  // the test failed.
  if (!dir.isEmpty()) QVERIFY(w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace

void TestDialogLooks::textStandsOutInEveryDialog_data() {
  QTest::addColumn<QString>("theme");
  QTest::newRow("dark") << "dark";
  QTest::newRow("paper") << "paper";
}

void TestDialogLooks::textStandsOutInEveryDialog() {
  QFETCH(QString, theme);
  installQtChinese(*QCoreApplication::instance());
  Run run;
  ThemeKeeper keeper;
  AppSettings s = run.ctx->preferences().settings();
  // The theme is both stored in the settings and applied through the keeper. Dialogs built from
  // either source then see the same colours.
  s.bg = theme;
  run.ctx->preferences().setSettings(s);
  keeper.apply(theme, 1);
  QString error;
  const QString id = run.ctx->works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error);
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  const bool dark = theme == u"dark";
  // A failing QVERIFY inside this lambda returns from the lambda only. The test is marked failed
  // but goes on to the next dialog.
  auto check = [&](QDialog* d, const QString& name) {
    QVERIFY2(d && d->isVisible(), qPrintable(name));
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QCoreApplication::processEvents();
    const QStringList bad = hardToRead(d);
    QVERIFY2(bad.isEmpty(), qPrintable(name + QStringLiteral(": ") + bad.join(QStringLiteral("; "))));
    // The dialog's ground follows the theme.
    const int light = d->palette().color(QPalette::Window).lightness();
    // Lightness runs 0–255. A dark dialog must be under 80, and a paper one over 170.
    QVERIFY2(dark ? light < 80 : light > 170, qPrintable(name));
    shoot(d, name + QLatin1Char('-') + theme);
  };

  // Built with the shelf as parent, the way the program creates it. It is deleted right after its
  // check so it does not cover the next dialog.
  auto* created = new NewWorkDialog(run.ctx->works(), WorkKind::Novel, w.shelf());
  created->show();
  check(created, QStringLiteral("new-work"));
  delete created;
  // The rename question as the shelf asks it.
  auto* rename = new QInputDialog(w.shelf());
  rename->setWindowTitle(QStringLiteral("重命名"));
  rename->setLabelText(QStringLiteral("作品名"));
  rename->setTextValue(QStringLiteral("长夜"));
  rename->show();
  check(rename, QStringLiteral("rename"));
  delete rename;

  w.openSettings(QStringLiteral("type"));
  // One settings panel is reused: each tab is shown in turn and checked with its own screenshot
  // name.
  for (const QString& tab : SettingsPanel::tabKeys()) {
    w.settingsPanel()->showTab(tab);
    check(w.settingsPanel(), QStringLiteral("settings-") + tab);
  }
  w.settingsPanel()->reject();

  w.openBackups(id);
  check(w.backupPanel(), QStringLiteral("backup"));
  w.backupPanel()->reject();
  w.openImport();
  check(w.importPanel(), QStringLiteral("import"));
  w.importPanel()->reject();
  // The export panel belongs to the editor, so a work must be open in the session before
  // openExport.
  run.ctx->session().openWork(id);
  w.editorView()->openExport();
  check(w.editorView()->exportPanel(), QStringLiteral("export"));
  w.editorView()->exportPanel()->reject();
}

void TestDialogLooks::exportFieldsKeepTheirHeight() {
  Run run;
  ThemeKeeper keeper;
  keeper.apply(QStringLiteral("dark"), 1);
  QString error;
  const QString id = run.ctx->works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error);
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  run.ctx->session().openWork(id);
  w.editorView()->openExport();
  ExportPanel* panel = w.editorView()->exportPanel();
  QVERIFY(QTest::qWaitForWindowExposed(panel));
  // Collects the heights of visible line edits only, in findChildren order.
  auto fieldHeights = [panel] {
    QList<int> out;
    for (QLineEdit* e : panel->findChildren<QLineEdit*>())
      if (e->isVisible()) out << e->height();
    return out;
  };
  // Clicks the first button whose text starts with the prefix. Returns false when none matches,
  // which the QVERIFYs turn into a failure.
  auto clickFormat = [panel](const QString& prefix) {
    for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
      if (b->text().startsWith(prefix)) {
        b->click();
        return true;
      }
    return false;
  };
  const QList<int> before = fieldHeights();
  // The TXT layout shown at first is expected to have exactly five visible fields.
  QCOMPARE(before.size(), 5);
  QVERIFY(clickFormat(QStringLiteral("Word")));
  QCoreApplication::processEvents();
  QVERIFY(clickFormat(QStringLiteral("TXT")));
  QCoreApplication::processEvents();
  const QList<int> after = fieldHeights();
  // After switching to Word and back to TXT, every visible field must be at least as tall as the
  // first field was before, and never under 20 pixels.
  for (int h : after) QVERIFY2(h >= before.first() && h >= 20, qPrintable(QString::number(h)));
  shoot(panel, QStringLiteral("export-after-word-txt"));
}

PENVALE_TEST_GUI_MAIN(TestDialogLooks)
#include "tst_dialog_looks.moc"
