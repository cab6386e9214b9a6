// The main window as the author first meets it, opened offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "context_options.h"
#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/settings.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/kvstore.h"
#include "store/workstore.h"
#include "temp_places.h"
#include "testenv.h"
#include "ui/ai/model_profiles_panel.h"
#include "ui/main_window.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/start_gate.h"
#include "ui/shelf/workstation.h"
#include "ui/stats/shelf_stats_cards.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

class TestMainWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void windowHasTheProductShape();
  void shelfShowsTheWorksBehindTheGate();
  /// The shelf's "AI 模型" entry opens the panel, and its check reaches the service.
  void modelsEntryReachesTheService();
  void closingTheWindowEndsTheProgram();
};

void TestMainWindow::windowHasTheProductShape() {
  MainWindow w;
  QCOMPARE(w.windowTitle(), QStringLiteral("笺舟"));
  QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  QCOMPARE(w.size(), QSize(1440, 920));
  QCOMPARE(w.minimumSize(), QSize(1100, 680));
  QVERIFY(!w.windowIcon().isNull());
  QVERIFY(!w.windowIcon().pixmap(QSize(128, 128)).isNull());
}

namespace {

// A run over throw-away folders with every question answered "no" and the first-run gate up.
struct Run : testing::ContextRun {
  Run() : ContextRun(false) {
    prompter.defaultAnswer = false;
    start();
  }
  void start() { restart(false); }
};

QLineEdit* fieldWith(QWidget* in, const QString& placeholder) {
  for (QLineEdit* e : in->findChildren<QLineEdit*>())
    if (e->placeholderText() == placeholder) return e;
  return nullptr;
}

QPushButton* buttonWith(QWidget* in, const QString& text) {
  for (QPushButton* b : in->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

void TestMainWindow::shelfShowsTheWorksBehindTheGate() {
  Run run;
  QString error;
  QVERIFY(!run.ctx->works().createWork(QStringLiteral("长夜"), WorkKind::Novel, &error).isEmpty());
  QVERIFY(!run.ctx->works().createWork(QStringLiteral("雾港"), WorkKind::Script, &error).isEmpty());
  {
    MainWindow w;
    w.attach(*run.ctx);
    QVERIFY(!w.showingEditor());
    // The shelf opens on novels; the script waits under its own kind.
    QStringList titles;
    for (int i = 0; i < w.shelf()->model()->rowCount(); ++i)
      if (!w.shelf()->model()->item(i)->newCard) titles << w.shelf()->model()->item(i)->work.title;
    QCOMPARE(titles, QStringList{QStringLiteral("长夜")});
    QVERIFY(w.shelfStats() && w.shelfStats()->parentWidget() == w.shelf()->statsSlot());
    // First run: the gate stands over everything until the author picks local work.
    QVERIFY(w.startGate() && !w.startGate()->isHidden());
    QVERIFY(w.startGate()->loginCard()->isHidden());
    QTest::mouseClick(w.startGate()->localButton(), Qt::LeftButton);
    QVERIFY(w.startGate()->isHidden());
    QCOMPARE(run.ctx->kv().value(QStringLiteral("penvale:mode-v1")), QStringLiteral("local"));
  }
  run.start();
  MainWindow w;
  w.attach(*run.ctx);
  QVERIFY(!w.startGate());
}

void TestMainWindow::modelsEntryReachesTheService() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  server.onPath("/v1/chat/completions", FakeResponse::chat(QStringLiteral("好")));
  Run run;
  run.ctx->preferences().chooseMode(QStringLiteral("local"));  // past the first-run gate
  MainWindow w;
  w.attach(*run.ctx);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));

  QToolButton* entry = w.shelf()->modelsButton();
  QVERIFY(entry && entry->isVisible());
  QCOMPARE(entry->text(), QStringLiteral("AI 模型"));
  QTest::mouseClick(entry, Qt::LeftButton);
  ai::ModelProfilesPanel* panel = w.modelsPanel();
  QVERIFY(panel && panel->isVisible());

  QTest::mouseClick(buttonWith(panel, QStringLiteral("自定义（OpenAI 兼容）")), Qt::LeftButton);
  QLineEdit* address = fieldWith(panel, QStringLiteral("https://…/v1"));
  QLineEdit* model = fieldWith(panel, QStringLiteral("模型名 / 接入点 ID"));
  QLineEdit* key = fieldWith(panel, QStringLiteral("sk-… / 方舟的 key"));
  QVERIFY(address && model && key);
  address->clear();
  QTest::keyClicks(address, server.url(QStringLiteral("/v1")));
  QTest::keyClicks(model, QStringLiteral("local-model"));
  QTest::keyClicks(key, QStringLiteral("sk-window"));
  QTest::mouseClick(buttonWith(panel, QStringLiteral("保存并验证")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(panel->message().startsWith(QStringLiteral("通了")), 5000);

  // The call went through the context's client to the service, with the key the author typed,
  // and the key is in the keychain, not in the key–value store.
  QCOMPARE(server.requestCount(), 1);
  QCOMPARE(server.requests().first().bearerKey(), QStringLiteral("sk-window"));
  const ai::ModelProfile saved = run.ctx->profiles().currentProfile();
  QCOMPARE(saved.model, QStringLiteral("local-model"));
  QCOMPARE(saved.apiKey, QStringLiteral("sk-window"));
  QVERIFY(
      run.secrets.contents().value(ai::profileSecretName(saved.id)).contains(QStringLiteral("sk-window")));
  QVERIFY(!run.ctx->kv().value(QString::fromLatin1(ai::kProfilesKey)).contains(QStringLiteral("sk-window")));

  const QString dir = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    QVERIFY(w.grab().save(dir + QStringLiteral("/shelf-with-models-entry.png")));
    QVERIFY(panel->grab().save(dir + QStringLiteral("/models-panel-from-shelf.png")));
  }
}

void TestMainWindow::closingTheWindowEndsTheProgram() {
  QVERIFY(QApplication::quitOnLastWindowClosed());
  MainWindow w;
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // The event loop ends by itself once the window closes; 99 would mean it had to be stopped.
  QTimer::singleShot(0, &w, [&w] { w.close(); });
  QTimer::singleShot(5000, qApp, [] { QApplication::exit(99); });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!w.isVisible());
}

PENVALE_TEST_GUI_MAIN(TestMainWindow)
#include "tst_main_window.moc"
