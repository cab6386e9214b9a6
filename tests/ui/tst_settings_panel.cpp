// The settings panel in the real window: its entries, the type tab reaching the editor and
// surviving a restart, the background picture, the local tab, and the one look of dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include "context_run.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/exit_wipe.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "scripted_prompter.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/ai/model_profiles_panel.h"
#include "ui/application.h"
#include "ui/editor/editor_pane.h"
#include "ui/main_window.h"
#include "ui/settings/local_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/theme_style.h"
#include "ui/settings/type_panel.h"
#include "ui/shelf/start_gate.h"
#include "ui/shelf/workstation.h"
#include "ui/workspace/dialog_prompter.h"
#include "ui/workspace/editor_view.h"

using namespace penvale;

// Each slot builds its own Run or widgets; nothing is shared between them.
class TestSettingsPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void everyEntryOpensItsTab();
  void typeTabReachesTheEditorAndSurvivesARestart();
  void backgroundPictureStaysUnderAColour();
  void localTab_data();
  void localTab();
  void clearNowForgetsKeysAndWipeSwitchWaitsForNextStart();
  void dialogsWearTheThemeInsideTheDarkShelf();
  void interfaceScaleReachesPanelsOwnSizes();
  void questionsSpeakChineseAndDefaultToCancel();
};

namespace {

// The base is constructed without starting. In portable mode, portable.flag is written into the
// program folder first, so the context starts with the flag present; start() restarts with false.
struct Run : testing::ContextRun {
  explicit Run(bool portable = false) : ContextRun(false) {
    if (portable) {
      QDir().mkpath(places.program());
      QFile flag(places.program() + QStringLiteral("/portable.flag"));
      // Only the file's existence matters; it is left empty.
      flag.open(QIODevice::WriteOnly);
    }
    start();
  }
  void start() { restart(false); }
  // Creates a novel named 长夜, opens it in the session and returns its id.
  QString openWork() {
    QString error;
    const QString id = ctx->works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error);
    ctx->session().openWork(id);
    return id;
  }
};

// Exact text match over all descendant labels; returns null when none matches, which the QVERIFYs
// catch.
QLabel* labelWith(QWidget* in, const QString& text) {
  for (QLabel* l : in->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

// Exact text match over all descendant tool buttons; returns null when none matches.
QToolButton* railButton(QWidget* in, const QString& text) {
  for (QToolButton* b : in->findChildren<QToolButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

void TestSettingsPanel::everyEntryOpensItsTab() {
  Run run;
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));

  // The gate's line about local data opens the local tab over the gate.
  QVERIFY(w.startGate()->loginCard()->isHidden());
  QVERIFY(w.startGate()->footLine()->text().contains(QStringLiteral("设置 → 本机与隐私")));
  // No label outside the login card mentions 登录, and none points at 设置 → 账号.
  for (QLabel* l : w.startGate()->findChildren<QLabel*>()) {
    QVERIFY2(!l->text().contains(QStringLiteral("登录")) || l->parentWidget() == w.startGate()->loginCard(),
             qPrintable(l->text()));
    QVERIFY2(!l->text().contains(QStringLiteral("设置 → 账号")), qPrintable(l->text()));
  }
  // Emitting linkActivated with the key "local" plays the part of a click on that link.
  Q_EMIT w.startGate()->footLine()->linkActivated(QStringLiteral("local"));
  SettingsPanel* panel = w.settingsPanel();
  QVERIFY(panel && panel->isVisible());
  QCOMPARE(panel->currentTab(), QStringLiteral("local"));
  // The panel is modal over the gate, and Escape closes it.
  QVERIFY(panel->isModal());
  QTest::keyClick(panel, Qt::Key_Escape);
  QVERIFY(!panel->isVisible());
  QTest::mouseClick(w.startGate()->localButton(), Qt::LeftButton);
  // The card keeps a card's width in a wide window.
  QVERIFY(w.startGate()->localCard()->width() <= 400);

  // The shelf's rail: 设置 on the type tab, AI 模型 on the model tab.
  QToolButton* settings = railButton(w.shelf(), QStringLiteral("设置"));
  QVERIFY(settings && settings->isVisible());
  QTest::mouseClick(settings, Qt::LeftButton);
  QVERIFY(panel->isVisible());
  QCOMPARE(panel->currentTab(), QStringLiteral("type"));
  QVERIFY(labelWith(panel, QStringLiteral("设置")));
  QVERIFY(labelWith(panel, QStringLiteral("所有设置只存这台电脑，不进云端。")));
  // Each of the three entries shows its label and its hint.
  for (const auto& [label, hint] :
       {std::pair{"排版外观", "字体 · 行宽 · 界面字号 · 背景"}, std::pair{"AI 模型", "接口 · Key · 温度"},
        std::pair{"本机与隐私", "便携模式 · 数据目录 · 退出清理"}}) {
    QVERIFY(labelWith(panel, QString::fromUtf8(label)));
    QVERIFY(labelWith(panel, QString::fromUtf8(hint)));
  }
  // Tabs of parts still to come are not offered.
  QCOMPARE(SettingsPanel::tabKeys(), (QStringList{"type", "ai", "local"}));
  QCOMPARE(panel->closeButton()->toolTip(), QStringLiteral("关闭（Esc）"));
  QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
  QVERIFY(!panel->isVisible());

  // The models button opens the same panel on the ai tab, which holds the models panel.
  QTest::mouseClick(w.shelf()->modelsButton(), Qt::LeftButton);
  QCOMPARE(panel->currentTab(), QStringLiteral("ai"));
  QVERIFY(w.modelsPanel() && w.modelsPanel()->isVisible());
  QVERIFY(
      labelWith(w.modelsPanel(), QStringLiteral("BYOK：用自己的 API Key，接 OpenAI 兼容接口。查错 / 续写 / "
                                                "灵感都走这里配的模型。")));
  // Escape in a field of the model tab closes the settings, not just that page.
  QTest::keyClick(w.modelsPanel()->findChild<QLineEdit*>(), Qt::Key_Escape);
  QVERIFY(!panel->isVisible());
  QTest::mouseClick(w.shelf()->modelsButton(), Qt::LeftButton);
  QVERIFY(w.modelsPanel()->isVisible());
  // reject closes the panel without a key press.
  panel->reject();

  // The editor's "Aa 字体" opens the type tab.
  run.openWork();
  QVERIFY(w.showingEditor());
  QToolButton* type = w.editorView()->pane()->toolButton(QStringLiteral("Aa 字体"));
  QVERIFY(type);
  // The panel is put on the local tab first, so the check below shows that Aa 字体 moves it to type
  // rather than keeping the last tab.
  panel->showTab(QStringLiteral("local"));
  QTest::mouseClick(type, Qt::LeftButton);
  QVERIFY(panel->isVisible());
  QCOMPARE(panel->currentTab(), QStringLiteral("type"));
}

void TestSettingsPanel::typeTabReachesTheEditorAndSurvivesARestart() {
  Run run;
  {
    MainWindow w;
    w.attach(*run.ctx);
    run.openWork();
    w.openSettings(QStringLiteral("type"));
    TypePanel* type = w.settingsPanel()->typePanel();
    EditorPane* pane = w.editorView()->pane();
    // Counts one settingsChanged per stored change; the four controls below give four.
    QSignalSpy stored(&run.ctx->preferences(), &Preferences::settingsChanged);

    // One step up on line spacing stores 2.03, which the field then shows.
    QTest::mouseClick(type->stepButton(QStringLiteral("line"), 1), Qt::LeftButton);
    QCOMPARE(run.ctx->preferences().settings().line, 2.03);
    QCOMPARE(type->lineField()->value(), 2.03);
    // The width goes to the editor's maximum width as well as to the settings.
    QTest::mouseClick(type->stepButton(QStringLiteral("width"), 1), Qt::LeftButton);
    QCOMPARE(run.ctx->preferences().settings().width, 840);
    QCOMPARE(pane->editor()->maximumWidth(), 840);
    QVERIFY(type->widthPreset(1)->isChecked());  // 840 is within 20 px of 标准
    // Size and font changes reach the editor's font: pixel size 20, and the KaiTi family for 楷体.
    type->sizeField()->setValue(20);
    QCOMPARE(pane->editor()->font().pixelSize(), 20);
    type->fontBox()->setCurrentText(QStringLiteral("楷体"));
    QVERIFY(pane->editor()->font().families().contains(QStringLiteral("KaiTi")));
    QCOMPARE(stored.count(), 4);

    // The page edge dragged in the editor moves the panel's width without an echo.
    Q_EMIT pane->resizePage(1003);
    // The drag is stored once, making 5, and the field and slider follow it. 1003 matches no
    // preset, so none is checked.
    QCOMPARE(stored.count(), 5);
    QCOMPARE(type->widthField()->value(), 1003);
    QCOMPARE(type->widthSlider()->value(), 1003);
    for (int i = 0; i < 4; ++i) QVERIFY(!type->widthPreset(i)->isChecked());
    // Preset 3 sets the width to 1060.
    QTest::mouseClick(type->widthPreset(3), Qt::LeftButton);
    QCOMPARE(pane->editor()->maximumWidth(), 1060);

    // Scale chip 1 stands for 1.1, and only one chip stays checked.
    QTest::mouseClick(type->scaleChip(1), Qt::LeftButton);
    QCOMPARE(run.ctx->preferences().settings().uiScale, 1.1);
    QVERIFY(type->scaleChip(1)->isChecked() && !type->scaleChip(0)->isChecked());
  }
  // After the restart, all five values are read back from storage.
  run.start();
  const AppSettings s = run.ctx->preferences().settings();
  QCOMPARE(s.line, 2.03);
  QCOMPARE(s.width, 1060);
  QCOMPARE(s.size, 20.0);
  QCOMPARE(s.font, QStringLiteral("楷体"));
  QCOMPARE(s.uiScale, 1.1);

  // 恢复默认 puts every value back, and the panel shows it.
  TypePanel type(run.ctx->preferences());
  QTest::mouseClick(type.resetButton(), Qt::LeftButton);
  QCOMPARE(run.ctx->preferences().settings(), AppSettings{});
  QCOMPARE(type.widthField()->value(), 820);
  QCOMPARE(type.fontBox()->currentText(), QStringLiteral("微软雅黑"));
}

void TestSettingsPanel::backgroundPictureStaysUnderAColour() {
  Run run;
  TypePanel type(run.ctx->preferences());
  QTemporaryDir dir;
  // A 2000×500 picture, saved as PNG in a temporary folder.
  QImage img(2000, 500, QImage::Format_RGB32);
  img.fill(QColor(90, 120, 160));
  const QString file = dir.filePath(QStringLiteral("bg.png"));
  QVERIFY(img.save(file));
  // The injected picker returns the file instead of opening a file dialog.
  type.setImagePicker([file] { return file; });
  QCOMPARE(type.pickImageButton()->text(), QStringLiteral("选择背景图片"));
  QVERIFY(type.clearImageButton()->isHidden());
  QTest::mouseClick(type.pickImageButton(), Qt::LeftButton);
  AppSettings s = run.ctx->preferences().settings();
  QCOMPARE(s.bg, QStringLiteral("image"));
  // The picture is stored in the settings as a JPEG data URL, not as a path, even though the file
  // is a PNG.
  QVERIFY(s.bgImage.startsWith(QStringLiteral("data:image/jpeg;base64,")));
  QCOMPARE(type.pickImageButton()->text(), QStringLiteral("更换图片"));
  QVERIFY(!type.clearImageButton()->isHidden());
  QVERIFY(type.themeChip(0)->isChecked());  // 深色 stands for a picture
  // The mask starts at 55% once a picture is chosen; moving the slider to 30 stores 0.3.
  QCOMPARE(type.maskText()->text(), QStringLiteral("55%"));
  type.maskSlider()->setValue(30);
  QCOMPARE(run.ctx->preferences().settings().bgMask, 0.3);
  QCOMPARE(type.maskText()->text(), QStringLiteral("30%"));

  // Switching to 米纸 keeps the picture and its mask and moves the check to chip 1.
  QTest::mouseClick(type.themeChip(1), Qt::LeftButton);  // 米纸
  s = run.ctx->preferences().settings();
  QCOMPARE(s.bg, QStringLiteral("paper"));
  QVERIFY(!s.bgImage.isEmpty());
  QCOMPARE(s.bgMask, 0.3);
  QVERIFY(type.themeChip(1)->isChecked() && !type.themeChip(0)->isChecked());

  // Clearing the picture empties it and sets bg back to dark.
  QTest::mouseClick(type.clearImageButton(), Qt::LeftButton);
  s = run.ctx->preferences().settings();
  QVERIFY(s.bgImage.isEmpty());
  QCOMPARE(s.bg, QStringLiteral("dark"));

  // A file that is no picture changes nothing.
  QFile junk(dir.filePath(QStringLiteral("junk.png")));
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  // useBackgroundFile returns false for a file that is not a picture, and nothing is stored.
  QVERIFY(!type.useBackgroundFile(junk.fileName()));
  QVERIFY(run.ctx->preferences().settings().bgImage.isEmpty());
}

void TestSettingsPanel::localTab_data() {
  QTest::addColumn<bool>("portable");
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QString>("hint");
  // Two rows, installed and portable. Each gives the mode label and the hint line the local tab
  // must show.
  QTest::newRow("installed: no danger button") << false << "安装版"
                                               << "数据在系统的用户目录里";
  QTest::newRow("portable: danger button") << true << "便携版"
                                           << "数据在程序文件夹的 data\\ 里，换机器只要拷文件夹";
}

void TestSettingsPanel::localTab() {
  QFETCH(bool, portable);
  QFETCH(QString, mode);
  QFETCH(QString, hint);
  // portable decides whether the flag file is written before the context starts.
  Run run(portable);
  SettingsPanel panel(*run.ctx);
  panel.openOn(QStringLiteral("local"));
  LocalPanel* local = panel.localPanel();
  QCOMPARE(local->modeLabel()->text(), mode);
  QVERIFY(labelWith(local, hint));
  // The data folder is program/data in portable mode and a folder ending in com.penvale.app
  // otherwise, compared with native separators.
  QVERIFY(local->dataDirLabel()->text().endsWith(QDir::toNativeSeparators(
      portable ? QStringLiteral("program/data") : QStringLiteral("com.penvale.app"))));
  const qint64 bytes = QFileInfo(run.ctx->places().dbFile().value()).size();
  QVERIFY(bytes > 0);
  // The size is the database file in MiB with one decimal: 3,145,728 bytes shows as "3.0 MB".
  QCOMPARE(local->sizeLabel()->text(), QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB"));
  // The danger button shows only in portable mode; the installed row ends here.
  QCOMPARE(local->dangerButton()->isVisible(), portable);
  if (!portable) return;

  // Refused: nothing is deleted. Confirmed: the library goes through the release path.
  run.prompter.answers = {false};
  QTest::mouseClick(local->dangerButton(), Qt::LeftButton);
  QVERIFY(run.prompter.questions.last().startsWith(QStringLiteral("这会删掉 data\\ 里的库文件和全部备份")));
  QVERIFY(QFileInfo::exists(run.ctx->places().dbFile().value()));
  run.prompter.answers = {true};
  QTest::mouseClick(local->dangerButton(), Qt::LeftButton);
  QVERIFY(!QFileInfo::exists(run.ctx->places().dbFile().value()));
  QVERIFY(local->message().startsWith(QStringLiteral("已删除：")));
  QVERIFY(local->message().endsWith(QStringLiteral("。请手动关闭软件。")));
}

void TestSettingsPanel::clearNowForgetsKeysAndWipeSwitchWaitsForNextStart() {
  Run run;
  // A profile with a key puts the key in the secret store; the kv entry is something else clearNow
  // must remove.
  ai::ModelProfile p;
  p.apiKey = QStringLiteral("sk-secret");
  run.ctx->profiles().saveProfile(p);
  run.ctx->kv().set(QStringLiteral("penvale:web-v1"), QStringLiteral("{}"));
  LocalPanel local(*run.ctx);
  local.load();

  QVERIFY(!local.wipeSwitch()->isChecked());
  // The switch is stored in kv as "1" under kWipeOnExitKey.
  local.wipeSwitch()->click();
  QCOMPARE(run.ctx->kv().value(kWipeOnExitKey), QStringLiteral("1"));
  QCOMPARE(local.message(), QStringLiteral("下次退出时会清掉缓存与 Key，稿子库保留"));
  // Not armed in this run: closing now keeps the keys.
  run.ctx->prepareToClose();
  QVERIFY(!run.secrets.contents().isEmpty());
  // Turned off again, it is stored as "0".
  local.wipeSwitch()->click();
  QCOMPARE(run.ctx->kv().value(kWipeOnExitKey), QStringLiteral("0"));
  QCOMPARE(local.message(), QStringLiteral("已关闭退出清理"));

  // clearNow acts at once: the secrets are emptied, the web entry and the profiles key leave kv,
  // and the message lists what was cleared.
  local.clearNow();
  QVERIFY(run.secrets.contents().isEmpty());
  QVERIFY(!run.ctx->kv().get(QStringLiteral("penvale:web-v1")));
  QVERIFY(!run.ctx->kv().get(QString::fromLatin1(ai::kProfilesKey)));
  QVERIFY2(local.message().startsWith(QStringLiteral("已清：")) &&
               local.message().endsWith(QStringLiteral("；模型 Key 已清空")),
           qPrintable(local.message()));
  // A second time finds nothing left in the profile folders.
  local.clearNow();
  QCOMPARE(local.message(), QStringLiteral("没有需要清的东西（或文件正被占用，关掉软件后再试）"));
}

void TestSettingsPanel::dialogsWearTheThemeInsideTheDarkShelf() {
  // ThemeKeeper applies a theme and an interface scale to the application; paper at scale 1 comes
  // first.
  ThemeKeeper keeper;
  keeper.apply(QStringLiteral("paper"), 1);
  // A parent with a dark sheet of its own, as the shelf has: pale labels for a dark ground.
  QWidget shelf;
  // The parent's sheet gives labels and fields pale text, yet the dialog's own label and field
  // must still get paper's text colour.
  shelf.setStyleSheet(QStringLiteral("QLabel { color: #e8e2d4; } QLineEdit { color: #e8e2d4; }"));
  auto* dialog = new QDialog(&shelf);
  auto* label = new QLabel(QStringLiteral("作品名"), dialog);
  auto* field = new QLineEdit(dialog);
  dialog->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog));
  const QColor paperText(themeColors(QStringLiteral("paper")).fg);
  QCOMPARE(label->palette().color(QPalette::WindowText), paperText);
  QCOMPARE(field->palette().color(QPalette::Text), paperText);
  // The dialog's window colour is paper's background as well.
  QCOMPARE(dialog->palette().color(QPalette::Window), QColor(themeColors(QStringLiteral("paper")).bg));

  // The dark theme gives menus and dialogs the dark ground, without light arrowed bars.
  keeper.apply(QStringLiteral("dark"), 1);
  // Under dark, the dialog's ground is dark, with lightness below 60.
  QVERIFY(dialog->palette().color(QPalette::Window).lightness() < 60);
  QVERIFY(keeper.sheet().contains(QStringLiteral("QScrollBar::add-line")));
  // A popup menu under the same parent also gets a dark ground, with text lightness above 150.
  QMenu menu(&shelf);
  menu.addAction(QStringLiteral("重命名"));
  menu.popup(QPoint(10, 10));
  QVERIFY(QTest::qWaitForWindowExposed(&menu));
  QVERIFY(menu.palette().color(QPalette::Window).lightness() < 60);
  QVERIFY(menu.palette().color(QPalette::WindowText).lightness() > 150);
  menu.hide();
  // The interface scale grows the dialogs' text.
  keeper.apply(QStringLiteral("dark"), 1.25);
  // At scale 1.25, the dialogs' font size in the sheet becomes 16px.
  QVERIFY(keeper.sheet().contains(QStringLiteral("font-size: 16px")));
}

void TestSettingsPanel::interfaceScaleReachesPanelsOwnSizes() {
  // Every font-size is multiplied and comes out in whole pixels: 12×1.5 gives 18, and 9.5×1.5 =
  // 14.25 gives 14. Each rule keeps its own spacing.
  QCOMPARE(scaleFontSizes(QStringLiteral("QLabel#a { font-size: 12px; } QLabel#b{font-size:9.5px}"), 1.5),
           QStringLiteral("QLabel#a { font-size: 18px; } QLabel#b{font-size:14px}"));
  ThemeKeeper keeper;
  keeper.apply(QStringLiteral("dark"), 1);
  // A panel that was showing when the scale changed, and one made afterwards.
  QWidget panel;
  // A panel with its own sheet that is showing when the scale changes.
  panel.setStyleSheet(QStringLiteral("QLabel { font-size: 20px; }"));
  auto* title = new QLabel(QStringLiteral("伏笔"), &panel);
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));
  const int plain = title->fontInfo().pixelSize();
  // The showing panel's sheet is rewritten from 20 to 30, and its label grows.
  keeper.apply(QStringLiteral("dark"), 1.5);
  QCOMPARE(panel.styleSheet(), QStringLiteral("QLabel { font-size: 30px; }"));
  QVERIFY(title->fontInfo().pixelSize() > plain);
  // A widget shown after the change gets its sheet scaled on show, from 10 to 15.
  QWidget later;
  later.setStyleSheet(QStringLiteral("QLabel { font-size: 10px; }"));
  later.show();
  QCOMPARE(later.styleSheet(), QStringLiteral("QLabel { font-size: 15px; }"));
  // A sheet the panel sets itself afterwards is scaled from what it wrote, never twice.
  panel.setStyleSheet(QStringLiteral("QLabel { font-size: 16px; }"));
  keeper.apply(QStringLiteral("paper"), 1.5);
  keeper.apply(QStringLiteral("dark"), 1.5);
  QCOMPARE(panel.styleSheet(), QStringLiteral("QLabel { font-size: 24px; }"));
  keeper.apply(QStringLiteral("dark"), 1);
  QCOMPARE(panel.styleSheet(), QStringLiteral("QLabel { font-size: 16px; }"));
  QCOMPARE(title->fontInfo().pixelSize(), 16);
}

void TestSettingsPanel::questionsSpeakChineseAndDefaultToCancel() {
  // In a question box, Cancel is both the default and the Escape button, and the buttons read 确定
  // and 取消.
  auto box = DialogPrompter::questionBox(QStringLiteral("删除这份备份？"), nullptr);
  QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
  QCOMPARE(box->escapeButton(), static_cast<QAbstractButton*>(box->button(QMessageBox::Cancel)));
  QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  QCOMPARE(box->button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  // Qt's own dialogs (file dialogs, its standard buttons) use its Chinese texts.
  QVERIFY(installQtChinese(*QCoreApplication::instance()));
  // Once installed, Qt's own "Cancel" in the QPlatformTheme context translates to 取消.
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
}

PENVALE_TEST_GUI_MAIN(TestSettingsPanel)
#include "tst_settings_panel.moc"
