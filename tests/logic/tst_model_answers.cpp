// Reading model answers: lenient JSON, and what an error text means for retries, key rotation
// and the author.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "logic/ai/json_answer.h"
#include "logic/ai/model_errors.h"
#include "testenv.h"

using namespace penvale::ai;

// Table tests for reading model output and error texts. They check that readJsonAnswer digs a JSON
// value out of fenced, chatty or slightly malformed answers and gives none when nothing can be
// read. They check the retry prompt wording, and how error texts split into key rotation and
// transient retry. They also check which title and hint describeModelError gives, and how
// displayError and the detail text tidy a raw error for display.
class TestModelAnswers : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void readJson_data();
  void readJson();
  void retryMessage();
  void errorClasses_data();
  void errorClasses();
  void describe_data();
  void describe();
  void displayErrorText();
};

void TestModelAnswers::readJson_data() {
  QTest::addColumn<QString>("answer");
  // An empty expected value means readJsonAnswer must return nothing.
  QTest::addColumn<QString>("expected");  // compact JSON; empty: no value

  QTest::newRow("plain object") << R"({"a":1})"
                                << R"({"a":1})";
  QTest::newRow("fenced with tag in capitals, prose around")
      << "好的，结果如下：\n```JSON\n{\"a\": [1, 2]}\n```\n希望有用"
      << R"({"a":[1,2]})";
  QTest::newRow("fence without tag") << "```\n[1,2]\n```"
                                     << "[1,2]";
  // Trailing commas before } or ] are dropped at every nesting level.
  QTest::newRow("trailing commas outside strings") << "{\"a\": [1, 2, ],\n \"b\": {\"c\": 3,\n},\n}"
                                                   << R"({"a":[1,2],"b":{"c":3}})";
  // A comma before a bracket inside a string is part of the text and must stay.
  QTest::newRow("comma before bracket inside a string stays")
      << R"({"line": "甲, }乙,]", "list": ["x, ]",],})"
      << R"({"line":"甲, }乙,]","list":["x, ]"]})";
  // Compact output orders object keys, so n comes before q.
  QTest::newRow("escaped quote does not end the string") << R"({"q": "他说\", }", "n": 1,})"
                                                         << R"({"n":1,"q":"他说\", }"})";
  // A raw CR LF inside a string comes out as a single \n.
  QTest::newRow("raw line breaks and tab inside strings") << "{\"text\": \"第一行\r\n第二行\t完\"}"
                                                          << R"({"text":"第一行\n第二行\t完"})";
  // Curly quotes act as delimiters only where straight quotes are expected, not inside a valid
  // string.
  QTest::newRow("curly quotes as delimiters") << "{“name”: “林舟”}"
                                              << R"({"name":"林舟"})";
  QTest::newRow("curly quotes inside a valid string are kept") << "{\"said\": \"他说“走”\"}"
                                                               << "{\"said\":\"他说“走”\"}";
  QTest::newRow("array after prose") << "角色列表：[{\"n\":\"甲\"}] 完"
                                     << R"([{"n":"甲"}])";
  QTest::newRow("no JSON at all") << "抱歉，我无法完成这个请求。"
                                  << "";
  QTest::newRow("broken beyond repair") << "{\"a\": }"
                                        << "";
  QTest::newRow("empty") << "  "
                         << "";
}

void TestModelAnswers::readJson() {
  QFETCH(QString, answer);
  QFETCH(QString, expected);
  const auto value = readJsonAnswer(answer);
  if (expected.isEmpty()) {
    QVERIFY(!value);
    return;
  }
  QVERIFY(value);
  const QJsonDocument doc =
      value->isObject() ? QJsonDocument(value->toObject()) : QJsonDocument(value->toArray());
  QCOMPARE(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)), expected);
}

void TestModelAnswers::retryMessage() {
  // The retry prompt is the original request, a blank line, then the reason and a demand for a
  // clean JSON redo.
  QCOMPARE(jsonRetryUserMessage(u"请列出人物。"_qs, u"缺少 items"_qs),
           u"请列出人物。\n\n上一次的输出不合格：缺少 items。请严格按 JSON schema 重出一版，不要解释。"_qs);
}

void TestModelAnswers::errorClasses_data() {
  QTest::addColumn<QString>("error");
  QTest::addColumn<bool>("rotates");
  QTest::addColumn<bool>("transient");
  // The first column is whether the error passes the key-rotation test; the second is whether it
  // is transient.
  QTest::newRow("401") << "HTTP 401：invalid key" << true << false;
  QTest::newRow("403") << "HTTP 403：forbidden" << true << false;
  QTest::newRow("429") << "HTTP 429：rate limit" << true << false;
  QTest::newRow("500") << "HTTP 500：oops" << true << true;
  QTest::newRow("503 mentioning quota") << "HTTP 503：额度 busy" << true << true;
  QTest::newRow("400") << "HTTP 400：bad model" << false << false;
  // The word timeout makes a 404 transient, but the status still blocks rotation.
  QTest::newRow("404 mentioning a timeout") << "HTTP 404：timeout page" << false << true;
  QTest::newRow("request timeout") << "请求超时（90 秒）" << true << true;
  QTest::newRow("timed out") << "timed out" << true << true;
  QTest::newRow("gateway connect failure, refused") << "连不上服务器：Connection refused" << true << true;
  QTest::newRow("gateway connect failure, host not found")
      << "连不上服务器：Host api.example.test not found" << true << true;
  QTest::newRow("bare Qt host not found") << "Host api.example.test not found" << true << true;
  // A cut stream is retried on the same key.
  QTest::newRow("stream cut") << "读取中断：Remote host closed" << false << true;
  QTest::newRow("model error") << "模型报错：quota exceeded" << false << false;
  // Without a status, words about rate limits or balance alone are enough for rotation.
  QTest::newRow("rate limit words without status") << "network rate limit" << true << false;
  QTest::newRow("balance") << "余额不足 network" << true << false;
  QTest::newRow("not JSON") << "接口返回不是 JSON：<html>" << false << false;
}

void TestModelAnswers::errorClasses() {
  QFETCH(QString, error);
  QFETCH(bool, rotates);
  QFETCH(bool, transient);
  QCOMPARE(passesRotationTest(error), rotates);
  QCOMPARE(isTransientError(error), transient);
}

void TestModelAnswers::describe_data() {
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("hintStart");
  QTest::newRow("401") << "HTTP 401：{\"error\":\"bad key\"}"
                       << "Key 没通过验证（401）"
                       << "去服务商控制台确认 key";
  QTest::newRow("403") << "HTTP 403：x"
                       << "没有权限（403）"
                       << "账号可能没开通";
  QTest::newRow("404") << "HTTP 404：x"
                       << "地址或模型找不到（404）"
                       << "接口地址一般到 /v1 为止";
  QTest::newRow("429") << "HTTP 429：x"
                       << "被限流或额度用完了（429）"
                       << "等一两分钟";
  QTest::newRow("400") << "HTTP 400：x"
                       << "请求参数不对（400）"
                       << "最常见是模型名不存在";
  QTest::newRow("402") << "HTTP 402：x"
                       << "余额不足（402）"
                       << "去服务商控制台充值";
  QTest::newRow("502") << "HTTP 502：x"
                       << "对方服务端出错（502）"
                       << "不是你的配置问题";
  // An unknown status falls back to a generic title that quotes the code.
  QTest::newRow("418") << "HTTP 418：x"
                       << "接口返回 418"
                       << "把这段原始报错";
  QTest::newRow("timeout") << "请求超时（90 秒）"
                           << "等超时了"
                           << "网络慢或对方排队";
  // Timeout words are matched regardless of case.
  QTest::newRow("ETIMEDOUT in capitals") << "connect ETIMEDOUT"
                                         << "等超时了"
                                         << "网络慢或对方排队";
  QTest::newRow("certificate") << "请求失败：SSL handshake failed"
                               << "连不上这个地址"
                               << "检查接口地址是否写错";
  QTest::newRow("gateway refused") << "连不上服务器：Connection refused"
                                   << "连不上这个地址"
                                   << "检查接口地址";
  QTest::newRow("empty answer") << "接口没有返回内容"
                                << "模型回了但内容为空"
                                << "多半是触发了内容策略";
  QTest::newRow("model error") << "模型报错：blocked"
                               << "模型回了但内容为空"
                               << "多半是触发了内容策略";
  QTest::newRow("web page") << "接口返回不是 JSON：<!doctype html>"
                            << "回来的不是模型接口的数据"
                            << "地址多半指到了网页";
  QTest::newRow("anything else") << "奇怪的错误"
                                 << "没通"
                                 << "先点「测速」";
}

void TestModelAnswers::describe() {
  QFETCH(QString, error);
  QFETCH(QString, title);
  QFETCH(QString, hintStart);
  const ModelErrorInfo info = describeModelError(error);
  QCOMPARE(info.title, title);
  // Only the start of the hint is pinned; the full hint is shown on failure.
  QVERIFY2(info.hint.startsWith(hintStart), qPrintable(info.hint));
}

void TestModelAnswers::displayErrorText() {
  const ModelErrorInfo info =
      describeModelError(u"  HTTP 500：\n\n  line  two\t"_qs + QString(300, u'字') + u"😀"_qs);
  QVERIFY(info.detail.startsWith(u"HTTP 500： line two 字"_qs));
  QCOMPARE(info.detail.size(), 180);

  // A leading "Error: " is removed.
  QCOMPARE(displayError(u"Error: 写入失败：磁盘满"_qs), u"写入失败：磁盘满"_qs);
  // The cancel marker gives an empty string, meaning there is nothing to show.
  QCOMPARE(displayError(u"导出失败：__cancel__"_qs), QString());
  QCOMPARE(displayError(u"模型报错：x"_qs), u"模型报错：x"_qs);
}

PENVALE_TEST_MAIN(TestModelAnswers)
#include "tst_model_answers.moc"
