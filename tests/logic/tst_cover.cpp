// Covers: the prompt byte for byte, the title's lines, sizes and baselines, the shrinking of
// long titles, the composed picture (crop, gradient, accent bar, shadow), and the cover job
// against the fake image service (base64, address only, no image profile, stop).
#include <QBuffer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>

#include "fake_llm_server.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/profile_store.h"
#include "logic/cover/compose_cover.h"
#include "logic/cover/cover_job.h"
#include "logic/cover/cover_prompt.h"
#include "logic/shelf/cover_image.h"
#include "model_rig.h"
#include "testenv.h"

using namespace penvale;
using namespace penvale::cover;
using penvale::testing::FakeResponse;

namespace {

// Three vertical bands: red, green, blue.
QImage bands(int w, int h) {
  // For w = 300, columns 0–99 are red, 100–199 green, 200–299 blue; every row is the same.
  QImage img(w, h, QImage::Format_RGB32);
  for (int x = 0; x < w; ++x) {
    const QRgb c = x < w / 3 ? qRgb(220, 0, 0) : x < 2 * w / 3 ? qRgb(0, 200, 0) : qRgb(0, 0, 220);
    for (int y = 0; y < h; ++y) img.setPixel(x, y, c);
  }
  return img;
}

// Encodes in memory; used both to build data URLs and as fake server bodies.
QByteArray pngBytes(const QImage& img) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// Compares each colour channel within the tolerance; alpha is ignored.
bool near(QRgb got, QRgb want, int tolerance) {
  return qAbs(qRed(got) - qRed(want)) <= tolerance && qAbs(qGreen(got) - qGreen(want)) <= tolerance &&
         qAbs(qBlue(got) - qBlue(want)) <= tolerance;
}

// Horizontal extent of the title's light pixels between two rows; {-1, -1} when there is none.
QPair<int, int> inkedColumns(const QImage& img, int top, int bottom) {
  // Scans rows top up to bottom exclusive; a pixel counts as ink when its gray value exceeds 150.
  int first = -1, last = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) > 150) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  return {first, last};
}

// done() captures this, so a Made must outlive the job it is handed to; wait() gives up after 10 s
// and returns false.
struct Made {
  std::optional<CoverOutcome> outcome;
  std::function<void(const CoverOutcome&)> done() {
    return [this](const CoverOutcome& o) { outcome = o; };
  }
  bool wait() {
    return QTest::qWaitFor([this] { return outcome.has_value(); }, 10000);
  }
};

}  // namespace

class TestCover : public testing::ModelRigTest {
  Q_OBJECT
 private Q_SLOTS:
  // Each test starts its own rig and this stops it after every slot, passed or failed.
  void cleanup() { stopRig(); }

  // Every expected prompt ends with the shared frame and avoid sentences. The rows show that the
  // gist is trimmed, a blank gist drops its sentence, and {kind} in a title stays literal. A style
  // of 99 falls back to the first style. Variant 5 adds nothing, 1 asks for another angle, and 7
  // acts as 7 mod 5 = 2.
  void promptFromItsPieces_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("script");
    QTest::addColumn<QString>("gist");
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("expected");
    const QString frame =
        u"要求：竖构图 2:3，主体居中偏上，下方留出压标题的空间；电影感、层次清楚、暗部有细节；"_qs;
    const QString avoid =
        u"不要出现任何文字、字母、数字、logo、水印、印章、签名（标题由排版阶段处理）；不要拼贴、不要多格、不要人脸过度特写、不要血腥与擦边。"_qs;
    QTest::newRow("script, gist, variant 1")
        << u"雪夜"_qs << true << u"  一个替身被逼上朝堂  "_qs << 4 << 1
        << u"为中文短剧剧本封面《雪夜》画一张竖版封面主视觉。故事一句话：一个替身被逼上朝堂。"
           u"风格：极低照度，单一光源（台灯、手电、门缝光），浓雾与长影，黑蓝与血红的极小面积点缀。"_qs +
               frame + avoid + u"构图换一个角度。"_qs;
    QTest::newRow("novel, blank gist, no variant")
        << u"长夜{kind}"_qs << false << u"   "_qs << 7 << 5
        << u"为中文网络小说封面《长夜{kind}》画一张竖版封面主视觉。风格：抽象笔触与纸纹，大面积色块与一道光，不出现具体人物，安静克制。"_qs +
               frame + avoid;
    QTest::newRow("style out of range is the first, variant mod 5")
        << u"a"_qs << false << QString() << 99 << 7
        << u"为中文网络小说封面《a》画一张竖版封面主视觉。风格：中国水墨与工笔结合，宣纸质感，留白多，远山、宫墙、灯笼或甲胄的剪影，色调偏墨、赭、暗青。"_qs +
               frame + avoid + u"换一种光线时间。"_qs;
  }
  void promptFromItsPieces() {
    QFETCH(QString, title);
    QFETCH(bool, script);
    QFETCH(QString, gist);
    QFETCH(int, style);
    QFETCH(int, variant);
    QFETCH(QString, expected);
    QCOMPARE(
        coverPrompt(title, script ? WorkKind::Script : WorkKind::Novel, gist, coverStyleAt(style), variant),
        expected);
  }

  // Keys, labels and tints come in this fixed order; indices -1 and 8 both fall back to the first
  // style.
  void eightStylesFirstIsDefault() {
    QStringList keys, labels, tints;
    for (const CoverStyle& s : coverStyles()) keys << s.key, labels << s.label, tints << s.tint;
    QCOMPARE(keys.join(u','), u"guofeng,xianxia,wuxia,urban,mystery,scifi,romance,ink"_qs);
    QCOMPARE(labels.join(u','), u"国风古韵,玄幻仙侠,武侠硬调,都市现实,悬疑暗黑,科幻未来,古言言情,纯氛围"_qs);
    QCOMPARE(tints.join(u','), u"#1b2a26,#14202e,#231d18,#1a2024,#101215,#0f1b20,#241c22,#1c2220"_qs);
    QCOMPARE(coverStyleAt(-1).key, u"guofeng"_qs);
    QCOMPARE(coverStyleAt(8).key, u"guofeng"_qs);
  }

  // Up to four characters stay on one line; 5 to 12 split in two with the first line taking the
  // odd one (9 gives 5+4); 13 gives three lines of 5, 5 and 3.
  void titleLines_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("lines");
    QTest::newRow("empty") << u"  "_qs << u"未命名"_qs;
    QTest::newRow("trimmed, 4") << u" 雪中悍刀 "_qs << u"雪中悍刀"_qs;
    QTest::newRow("5 → 3+2") << u"一二三四五"_qs << u"一二三/四五"_qs;
    QTest::newRow("8 → 4+4") << u"一二三四五六七八"_qs << u"一二三四/五六七八"_qs;
    QTest::newRow("9 → 5+4") << u"一二三四五六七八九"_qs << u"一二三四五/六七八九"_qs;
    QTest::newRow("12 → 6+6") << u"一二三四五六七八九十甲乙"_qs << u"一二三四五六/七八九十甲乙"_qs;
    QTest::newRow("13 → 5/5/3") << u"一二三四五六七八九十甲乙丙"_qs << u"一二三四五/六七八九十/甲乙丙"_qs;
    // Code points, not UTF-16 units: five characters outside the basic plane.
    QTest::newRow("astral 5 → 3+2") << u"𠀀𠀁𠀂𠀃𠀄"_qs << u"𠀀𠀁𠀂/𠀃𠀄"_qs;
  }
  void titleLines() {
    QFETCH(QString, title);
    QFETCH(QString, lines);
    QCOMPARE(splitCoverTitle(title).join(u'/'), lines);
  }

  void titleSizesAndBaselines_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("px");
    QTest::addColumn<double>("firstBaseline");
    QTest::addColumn<double>("lineHeight");
    QTest::newRow("one line") << u"雪中"_qs << 108 << 1200.0 << 125.28;
    QTest::newRow("two lines") << u"一二三四五"_qs << 96 << 1088.64 << 111.36;
    QTest::newRow("three lines") << u"一二三四五六七八九十甲乙丙"_qs << 84 << 1005.12 << 97.44;
    // Thirty characters are three lines of ten: 840 px at 84 px a character, so 82 px.
    QTest::newRow("shrunk to 820") << QString(30, QChar(0x96EA)) << 82 << 1009.76 << 95.12;
  }
  // In every row the line height is 1.16 times the size (108 × 1.16 = 125.28). The last baseline
  // stays at 1200 and earlier lines stack upward: two lines at 96 px start at 1200 − 111.36 =
  // 1088.64.
  void titleSizesAndBaselines() {
    QFETCH(QString, title);
    QFETCH(int, px);
    QFETCH(double, firstBaseline);
    QFETCH(double, lineHeight);
    // One em a character, as CJK glyphs are.
    const TitleLayout l =
        layoutCoverTitle(title, [](const QString& line, int size) { return double(line.size()) * size; });
    QCOMPARE(l.fontPx, px);
    QVERIFY(qAbs(l.firstBaseline - firstBaseline) < 1e-9);
    QVERIFY(qAbs(l.lineHeight - lineHeight) < 1e-9);
  }

  void longTitleStaysOnThePage() {
    // The installed CJK font draws the title (not boxes of a Latin font).
    const QString family = QFontInfo(coverTitleFont(84)).family();
    // Only checks that the family name looks like a CJK font.
    QVERIFY2(family.contains(u"CJK"_qs) || family.contains(u"YaHei"_qs) || family.contains(u"PingFang"_qs),
             qPrintable(family));
    const QString title = QString(36, QChar(0x96EA));  // three lines of twelve
    const TitleLayout l = layoutCoverTitle(title);
    // Thirty-six characters make three lines of twelve, too wide at 84 px, so the size must
    // shrink.
    QVERIFY(l.fontPx < 84);
    double widest = 0;
    for (const QString& line : l.lines)
      widest = std::max(widest, QFontMetricsF(coverTitleFont(l.fontPx)).horizontalAdvance(line));
    QVERIFY(widest <= kTitleMaxWidth);
    QVERIFY(widest > kTitleMaxWidth - 40);  // as large as fits, not smaller
    QImage black(10, 10, QImage::Format_RGB32);
    black.fill(Qt::black);
    // A 10 × 10 ground is scaled to fill the page, so only the title and overlays give light
    // pixels.
    const QImage img = composeCoverImage(black, title, coverStyleAt(0));
    const auto [first, last] = inkedColumns(img, 900, 1230);
    // The title must stay inside the 900 px page with 40 px to spare on each side, while still
    // spanning more than 700 px.
    QVERIFY(first >= 40 && last <= 860);
    QVERIFY(last - first > 700);
    // A short title keeps its size.
    QCOMPARE(layoutCoverTitle(u"雪中悍刀行"_qs).fontPx, 96);
  }

  void composedCover() {
    // A landscape picture fills the height and loses its sides: only the middle band is seen.
    const QImage wide = composeCoverImage(bands(300, 100), u"雪"_qs, coverStyleAt(0));
    QCOMPARE(wide.size(), QSize(900, 1350));
    QVERIFY(near(wide.pixel(5, 10), qRgb(0, 200, 0), 3));
    QVERIFY(near(wide.pixel(894, 10), qRgb(0, 200, 0), 3));
    // A tall picture loses top and bottom instead: its sides stay.
    const QImage tall = composeCoverImage(bands(300, 1000), u"雪"_qs, coverStyleAt(0));
    QVERIFY(near(tall.pixel(5, 10), qRgb(220, 0, 0), 3));
    QVERIFY(near(tall.pixel(894, 10), qRgb(0, 0, 220), 3));

    QImage white(90, 135, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QImage img = composeCoverImage(white, u"雪"_qs, coverStyleAt(6));
    // The gradient starts at 42 % of the height and ends at 0.88 black.
    QVERIFY(near(img.pixel(20, 500), qRgb(255, 255, 255), 1));
    // 0.88 black over white leaves about 255 × 0.12 ≈ 31, within tolerance of 33.
    QVERIFY(near(img.pixel(20, 1340), qRgb(33, 33, 33), 4));
    // The accent bar in the style's tint at 0.9 over the shaded ground (about 60 there).
    QVERIFY(near(img.pixel(450, 1243), qRgb(38, 31, 36), 4));
    QVERIFY(near(img.pixel(450, 1250), qRgb(57, 57, 57), 5));
    // The title's blurred shadow darkens the ground under the glyph, not far beside it.
    QVERIFY(qGray(img.pixel(450, 1213)) + 8 < qGray(img.pixel(120, 1213)));
    // The title in #f3f6f2 and the brand line below the bar.
    QVERIFY(inkedColumns(img, 1100, 1200).first > 380);
    const auto brand = inkedColumns(img, 1268, 1295);
    QVERIFY(brand.first > 330 && brand.second < 570);
  }

  void composeFromDataUrl() {
    const auto ok =
        composeCover(u"data:image/png;base64,"_qs + QString::fromLatin1(pngBytes(bands(60, 40)).toBase64()),
                     QString(), coverStyleAt(0));
    QVERIFY(ok.ok());
    QVERIFY(ok.value().startsWith(u"data:image/jpeg;base64,"_qs));
    QCOMPARE(shelf::imageFromDataUrl(ok.value()).size(), QSize(900, 1350));
    // A truncated PNG, a plain web address and an empty string all fail with the same decoding
    // error.
    for (const QString& bad : {u"data:image/png;base64,AAAA"_qs, u"https://example.com/a.png"_qs, QString()})
      QCOMPARE(composeCover(bad, u"雪"_qs, coverStyleAt(0)).error(), u"封面画面解码失败"_qs);
  }

  void coverJobAgainstTheImageService() {
    QVERIFY(startRig());
    ai::ModelProfile image = ai::defaultProfile();
    image.kind = u"image"_qs;
    image.enabled = true;
    image.name = u"封面机"_qs;
    image.baseUrl = server_->url(u"/img"_qs);
    image.imageModel = u"paint-1"_qs;
    image.apiKey = u"sk-img"_qs;
    // The saved profile is the image service the runner finds for the cover job.
    image = profiles_->saveProfile(image);
    const QByteArray png = pngBytes(bands(64, 96));
    // The first answer carries the picture itself, the second only its address.
    server_->onPath("/img/images/generations",
                    FakeResponse::json(R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})"), 1);
    server_->onPath(
        "/img/images/generations",
        FakeResponse::json(R"({"data":[{"url":")" + server_->url(u"/art.png"_qs).toUtf8() + R"("}]})"));
    FakeResponse art = FakeResponse::json(png);
    art.headers = {{"Content-Type", "image/png"}};
    server_->onPath("/art.png", art);

    CoverRequest req;
    req.workId = u"w1"_qs;
    req.title = u"雪中悍刀行"_qs;
    req.kind = WorkKind::Script;
    req.gist = u"刀客入京"_qs;
    req.style = 2;
    req.variant = 3;
    for (int round = 0; round < 2; ++round) {
      Made made;
      generateCover(*runner_, req, nullptr, made.done());
      QVERIFY(made.wait());
      QVERIFY2(made.outcome->ok(), qPrintable(made.outcome->error));
      QCOMPARE(shelf::imageFromDataUrl(made.outcome->dataUrl).size(), QSize(900, 1350));
    }
    // The first request carries the prompt built from the request's style and variant, the 2:3
    // size 1024x1536 and the profile's model.
    const QJsonObject body = server_->requests().first().json();
    QCOMPARE(body.value(u"prompt"_qs).toString(),
             coverPrompt(req.title, WorkKind::Script, req.gist, coverStyleAt(2), 3));
    QCOMPARE(body.value(u"size"_qs).toString(), u"1024x1536"_qs);
    QCOMPARE(body.value(u"model"_qs).toString(), u"paint-1"_qs);
    QCOMPARE(server_->requests().last().path, QByteArray("/art.png"));
    const QList<ai::UsageRecord> log = runner_->usageLog();
    // Both rounds are logged under the cover capability with the profile's name.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.first().cap, u"cover"_qs);
    QCOMPARE(log.first().profileName, u"封面机"_qs);

    // A refused key is one line: "{title} · {hint}".
    server_->clearRules();
    server_->onPath("/img/images/generations", FakeResponse::text(401, R"({"error":{"message":"bad key"}})"));
    Made refused;
    generateCover(*runner_, req, nullptr, refused.done());
    QVERIFY(refused.wait());
    QVERIFY(!refused.outcome->ok());
    QCOMPARE(
        coverFailureText(*refused.outcome),
        u"Key 没通过验证（401） · 去服务商控制台确认 key 有没有复制全、有没有被禁用；换一把 key 再试。"_qs);
  }

  void stopEndsTheJobAtOnce() {
    QVERIFY(startRig());
    ai::ModelProfile image = ai::defaultProfile();
    image.kind = u"image"_qs;
    image.enabled = true;
    image.baseUrl = server_->url(u"/img"_qs);
    image.apiKey = u"sk-img"_qs;
    profiles_->saveProfile(image);
    // The first request stalls; the second rule serves the retry after the stop.
    server_->onPath("/img/images/generations", FakeResponse::stall(), 1);
    server_->onPath(
        "/img/images/generations",
        FakeResponse::json(R"({"data":[{"b64_json":")" + pngBytes(bands(30, 45)).toBase64() + R"("}]})"));
    CoverRequest req;
    req.workId = u"w1"_qs;
    req.title = u"雪"_qs;
    // Shared between the test and the job so stop() can reach the running request.
    auto stop = std::make_shared<CoverStop>();
    Made stopped;
    generateCover(*runner_, req, stop, stopped.done());
    QVERIFY(QTest::qWaitFor([&] { return server_->requestCount() == 1; }, 5000));
    stop->stop();
    // Checked without waiting: stopping delivers the stopped outcome synchronously.
    QVERIFY(stopped.outcome && stopped.outcome->stopped);
    // The queue is free at once: the next cover of the same work is not refused.
    Made next;
    generateCover(*runner_, req, nullptr, next.done());
    QVERIFY(next.wait());
    QVERIFY2(next.outcome->ok(), qPrintable(next.outcome->error));
  }
};

int main(int argc, char** argv) {
  penvale::testing::initTestEnvironment();
  // Set before the QGuiApplication exists, so fonts and painting work without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TestCover tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_cover.moc"
