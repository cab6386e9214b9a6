// The cover dialog's AI section in the real window against the fake image service: a cover
// painted, previewed, taken and shown on the shelf card; no image profile; a failure in one
// line with nothing stored; closing the dialog while a picture is on its way.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "context_run.h"
#include "fake_llm_server.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/cover/cover_prompt.h"
#include "logic/shelf/cover_image.h"
#include "store/workstore.h"
#include "testenv.h"
#include "theme_shots.h"
#include "ui/main_window.h"
#include "ui/shelf/cover_dialog.h"
#include "ui/shelf/shelf_model.h"
#include "ui/shelf/workstation.h"

using namespace penvale;
using penvale::testing::FakeLlmServer;
using penvale::testing::FakeResponse;

namespace {

// A small painting: dusk sky, a moon and a ridge, as an image service would send it.
QByteArray artPng() {
  QImage img(256, 384, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient sky(0, 0, 0, 384);
  sky.setColorAt(0, QColor(40, 60, 96));
  sky.setColorAt(1, QColor(196, 120, 80));
  p.fillRect(img.rect(), sky);
  p.setBrush(QColor(240, 232, 200));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(170, 90), 26, 26);
  p.setBrush(QColor(24, 30, 36));
  p.drawPolygon(QPolygonF({QPointF(0, 250), QPointF(80, 180), QPointF(150, 230), QPointF(256, 160),
                           QPointF(256, 384), QPointF(0, 384)}));
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

FakeResponse b64Answer() {
  return FakeResponse::json(R"({"data":[{"b64_json":")" + artPng().toBase64() + R"("}]})");
}

void addImageProfile(AppContext& ctx, const FakeLlmServer& server) {
  ai::ModelProfile image = ai::defaultProfile();
  image.kind = u"image"_qs;
  image.enabled = true;
  image.name = u"出图"_qs;
  image.baseUrl = server.url(u"/v1"_qs);
  image.imageModel = u"paint-1"_qs;
  image.apiKey = u"sk-img"_qs;
  ctx.profiles().saveProfile(image);
}

QString storedCover(AppContext& ctx, const QString& id) {
  for (const WorkInfo& w : ctx.works().listWorks())
    if (w.id == id) return w.cover;
  return {};
}

}  // namespace

class TestCoverDialog : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void coverPaintedTakenAndShownOnTheShelf();
  void withoutAnImageProfile();
  void failureIsOneLineAndClosingDropsTheJob();
};

// Drives the whole AI path inside the modal dialog. It picks a style, writes a gist, generates,
// takes the picture, and then checks three things outside: the stored cover, the request body, and
// the shelf card.
void TestCoverDialog::coverPaintedTakenAndShownOnTheShelf() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  // Every request to the image path gets the same base64 painting. No count is given here, unlike
  // the counted rules in the failure test.
  server.onPath("/v1/images/generations", b64Answer());
  testing::ContextRun run;
  addImageProfile(*run.ctx, server);
  const QString id = run.ctx->works().createWork(u"雪中悍刀行"_qs);
  MainWindow w;
  w.attach(*run.ctx);
  w.resize(1280, 820);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // Refreshes the shelf so its model already has a row for the new work. Both showCoverDialog and
  // the later rowOf lookup rely on that row.
  w.shelf()->refresh();

  // The dialog runs modally; it is driven from inside its own loop and closed at the end.
  QStringList seen;
  QString preview;
  const QString shots = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  // The zero-delay timer is queued before showCoverDialog blocks in the modal loop, so it fires
  // inside that loop, where activeModalWidget is the cover dialog. If the lambda returns early,
  // `seen` stays empty and the comparison below fails.
  QTimer::singleShot(0, &w, [&] {
    auto* dlg = qobject_cast<CoverDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    // An image profile was saved above, so the "no profile" note is expected to be hidden. The
    // first entry is therefore "no note".
    seen << (dlg->aiNote()->isVisible() ? u"note"_qs : u"no note"_qs);
    // Style index 4 is chosen here so that the prompt check further down can rebuild the prompt
    // with coverStyleAt(4).
    dlg->styleButton(4)->click();
    dlg->gistField()->setText(u"刀客入京，替人讨一个公道"_qs);
    dlg->generateButton()->click();
    // This is recorded right after the click, while the request is still in flight. The button
    // should show its busy text and be disabled, which gives the "… off" entry.
    seen << dlg->generateButton()->text() + (dlg->generateButton()->isEnabled() ? u" on"_qs : u" off"_qs);
    // qWaitFor keeps processing events for up to 10 s. On timeout the later entries are missing,
    // so the comparison fails. accept() below still runs either way, so the modal loop always
    // ends.
    if (QTest::qWaitFor([&] { return !dlg->generating(); }, 10000)) {
      seen << dlg->generateButton()->text()
           << (dlg->acceptButton()->isVisible() ? u"take"_qs : u"no take"_qs);
      // The generated picture comes back as a data URL. It is decoded below with imageFromDataUrl
      // and compared with the stored cover string.
      preview = dlg->generated();
      if (!shots.isEmpty()) dlg->grab().save(shots + u"/cover-dialog-preview.png"_qs);
      // Taking the picture hides the take button and puts the generate button back to its idle
      // label. These are the last two expected entries.
      dlg->acceptButton()->click();
      seen << (dlg->acceptButton()->isVisible() ? u"take"_qs : u"no take"_qs)
           << dlg->generateButton()->text();
    }
    // Ends the modal loop so that showCoverDialog returns and the assertions after it can run.
    dlg->accept();
  });
  w.shelf()->showCoverDialog(id);

  QCOMPARE(seen, (QStringList{u"no note"_qs, u"正在出图… off"_qs, u"换一张"_qs, u"take"_qs, u"no take"_qs,
                              u"生成封面"_qs}));
  // The preview is 900×1350, not the 256×384 the server sent. Both have the same 2:3 shape.
  QCOMPARE(shelf::imageFromDataUrl(preview).size(), QSize(900, 1350));
  // The cover stored for the work must be exactly the data URL that was previewed, byte for byte.
  QCOMPARE(storedCover(*run.ctx, id), preview);

  // The request: the picture in the tall size, the prompt of the chosen style with one variant.
  QCOMPARE(server.requestCount(), 1);
  const QJsonObject body = server.requests().first().json();
  // The dialog asks for the tall 1024x1536 size. The model name comes from the profile saved by
  // addImageProfile.
  QCOMPARE(body.value(u"size"_qs).toString(), u"1024x1536"_qs);
  QCOMPARE(body.value(u"model"_qs).toString(), u"paint-1"_qs);
  QStringList prompts;
  // The prompt uses one of kCoverVariants variants, and the test cannot know which. So it builds
  // every variant for the same title, kind, gist and style, and checks membership.
  for (int v = 0; v < cover::kCoverVariants; ++v)
    prompts << cover::coverPrompt(u"雪中悍刀行"_qs, WorkKind::Novel, u"刀客入京，替人讨一个公道"_qs,
                                  cover::coverStyleAt(4), v);
  QVERIFY(prompts.contains(body.value(u"prompt"_qs).toString()));
  // value(0) returns a default entry when the log is empty. That makes the comparison fail cleanly
  // instead of reading past the end.
  QCOMPARE(run.ctx->capabilities().usageLog().value(0).cap, u"cover"_qs);

  // The shelf card draws the stored cover.
  const int row = w.shelf()->model()->rowOf(id);
  QVERIFY(row >= 0);
  const QImage onCard = w.shelf()->model()->item(row)->cover;
  QVERIFY(!onCard.isNull());
  // Checks the 2:3 shape with integers only. For example, 600×900 gives 600*3 = 1800 = 900*2.
  QCOMPARE(onCard.width() * 3, onCard.height() * 2);
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    shelf::imageFromDataUrl(preview).save(shots + u"/cover-composed.png"_qs);
    QListView* view = w.shelf()->listView();
    const QRect card = view->visualRect(w.shelf()->model()->index(row, 0));
    // Grabs the card's rectangle grown by 8 pixels on each side, so the card's edge shows in the
    // picture.
    view->viewport()->grab(card.adjusted(-8, -8, 8, 8)).save(shots + u"/cover-shelf-card.png"_qs);
  }
  testing::shootThemes(*run.ctx, &w, u"cover-shelf"_qs);
}

void TestCoverDialog::withoutAnImageProfile() {
  testing::ContextRun run;
  const QString id = run.ctx->works().createWork(u"长夜"_qs);
  WorkInfo work;
  work.id = id;
  work.title = u"长夜"_qs;
  {
    // Without the model services the section is not there at all.
    CoverDialog plain(run.ctx->works(), run.ctx->kv(), work);
    QVERIFY(!plain.generateButton());
  }
  // This dialog has the model services, but the context has no image profile. It should show the
  // section with its note instead of working.
  CoverDialog dlg(run.ctx->works(), run.ctx->kv(), work, nullptr,
                  CoverAiDeps{&run.ctx->profiles(), &run.ctx->capabilities()});
  dlg.show();
  QVERIFY(dlg.aiNote()->isVisible());
  QCOMPARE(dlg.aiNote()->text(),
           u"还没配出图接入：设置 → AI 模型 → 出图（封面）。用自己的 key 不花钱；没有也能上传自己的图。"_qs);
  // The gist field is capped at 60 characters.
  QCOMPARE(dlg.gistField()->maxLength(), 60);
  QCOMPARE(dlg.gistField()->placeholderText(), u"一句话说清这本书：谁、被什么逼上路（可空）"_qs);
  QVERIFY(dlg.styleButton(0)->isChecked());
  QVERIFY(!dlg.acceptButton()->isVisible());
  // Clicking with no image profile must not start a job. It only sets the message below, leaves
  // generating() false and logs no capability use.
  dlg.generateButton()->click();
  QVERIFY(!dlg.generating());
  QCOMPARE(
      dlg.aiMessage(),
      u"还没有出图的接入：设置 → AI 模型 → 出图（封面）里配一条，用自己的 key 不花钱；不想配就上传自己的图。"_qs);
  QVERIFY(run.ctx->capabilities().usageLog().isEmpty());
  const QString shots = qEnvironmentVariable("PENVALE_SCREENSHOT_DIR");
  if (!shots.isEmpty()) dlg.grab().save(shots + u"/cover-dialog-no-profile.png"_qs);
}

void TestCoverDialog::failureIsOneLineAndClosingDropsTheJob() {
  FakeLlmServer server;
  QVERIFY(server.listen());
  // The three rules are relied on to be used in turn: a 401 answer once, then a request that
  // stalls once and never answers, then the painting for any later request.
  server.onPath("/v1/images/generations", FakeResponse::text(401, R"({"error":{"message":"bad key"}})"), 1);
  server.onPath("/v1/images/generations", FakeResponse::stall(), 1);
  server.onPath("/v1/images/generations", b64Answer());
  testing::ContextRun run;
  addImageProfile(*run.ctx, server);
  const QString id = run.ctx->works().createWork(u"长夜"_qs);
  WorkInfo work;
  work.id = id;
  work.title = u"长夜"_qs;
  const CoverAiDeps ai{&run.ctx->profiles(), &run.ctx->capabilities()};
  {
    CoverDialog dlg(run.ctx->works(), run.ctx->kv(), work, nullptr, ai);
    dlg.show();
    // The first generate meets the 401. The wait gives it up to 10 s to end.
    dlg.generate();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.generating(), 10000);
    QCOMPARE(
        dlg.aiMessage(),
        u"Key 没通过验证（401） · 去服务商控制台确认 key 有没有复制全、有没有被禁用；换一把 key 再试。"_qs);
    // A failed job leaves nothing generated and the take button hidden. The generate button
    // returns to its idle label.
    QVERIFY(dlg.generated().isEmpty());
    QVERIFY(!dlg.acceptButton()->isVisible());
    QCOMPARE(dlg.generateButton()->text(), u"生成封面"_qs);
    // The next picture is on its way when the dialog closes.
    dlg.generate();
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount() == 2; }, 5000));
  }
  // Destroying the dialog mid-job stores nothing on the work.
  QVERIFY(storedCover(*run.ctx, id).isEmpty());
  // The closed dialog's job no longer holds the queue: a new dialog paints at once.
  CoverDialog again(run.ctx->works(), run.ctx->kv(), work, nullptr, ai);
  again.generate();
  QTRY_VERIFY_WITH_TIMEOUT(!again.generating(), 10000);
  // Success is an empty message and a non-empty data URL within 10 s.
  QVERIFY(again.aiMessage().isEmpty());
  QVERIFY(!again.generated().isEmpty());
  QVERIFY(storedCover(*run.ctx, id).isEmpty());  // nothing is stored before "用这张"
}

PENVALE_TEST_GUI_MAIN(TestCoverDialog)
#include "tst_cover_dialog.moc"
