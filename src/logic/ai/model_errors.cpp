/*
 * Classifies the one-line error texts of model calls by searching them for an HTTP status or for
 * known words, some Chinese and some English. httpStatusOf feeds both retry tests and the
 * description. passesRotationTest and isTransientError decide what callers try next, while
 * describeModelError and displayError shape what the author sees.
 */
#include "logic/ai/model_errors.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/text.h"

namespace penvale::ai {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

bool containsAny(const QString& text, std::initializer_list<const char*> words,
                 Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  for (const char* w : words)
    if (text.contains(QString::fromUtf8(w), cs)) return true;
  return false;
}

// The gateway reports a failed connection as "连不上服务器：" followed by Qt's own text, such as
// "Connection refused" or "Host example.test not found".
bool isConnectFailure(const QString& text) {
  static const QRegularExpression hostNotFound(QStringLiteral("\\bHost\\b.*\\bnot found\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
  return containsAny(text, {"连不上服务器", "Connection refused"}, Qt::CaseInsensitive) ||
         hostNotFound.match(text).hasMatch();
}

}  // namespace

std::optional<int> httpStatusOf(const QString& error) {
  // Exactly three digits, not followed by a fourth: "HTTP 429" and "HTTP429" give 429, while "HTTP
  // 4290" gives none.
  static const QRegularExpression status(QStringLiteral("HTTP\\s*(\\d{3})(?!\\d)"));
  const QRegularExpressionMatch m = status.match(error);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toInt();
}

bool passesRotationTest(const QString& error) {
  // When a status is present, it alone decides: 401, 403, 429 and any 5xx rotate, and 400 or 404
  // do not, whatever words follow. The word list applies only to texts without a status.
  if (const auto st = httpStatusOf(error)) return *st == 401 || *st == 403 || *st == 429 || *st >= 500;
  return containsAny(error, {"超时", "timeout", "timed out", "ETIMEDOUT", "连接失败", "network", "Network",
                             "dns", "DNS", "502", "503"}) ||
         isConnectFailure(error);
}

bool isTransientError(const QString& error) {
  static const QRegularExpression serverError(QStringLiteral("HTTP\\s*5\\d\\d"));
  static const QRegularExpression refused(
      QString::fromUtf8("HTTP\\s*429|rate limit|余额|额度|未配置|401|403"),
      QRegularExpression::CaseInsensitiveOption);
  // The checks run in order, so a 5xx is transient even when it mentions a rate limit, and a quota
  // or key refusal beats every network word: "connection reset, HTTP 429" is not retried.
  if (serverError.match(error).hasMatch()) return true;
  if (refused.match(error).hasMatch()) return false;
  // "读取中断" is the gateway's word for a stream cut off mid-way.
  return containsAny(error,
                     {"timeout", "timed out", "超时", "failed to fetch", "network", "连接", "断流",
                      "提前结束", "econn", "connection", "读取中断"},
                     Qt::CaseInsensitive) ||
         isConnectFailure(error);
}

ModelErrorInfo describeModelError(const QString& error) {
  // Unicode white space counts too, so line breaks and wide spaces all become single spaces before
  // the 180 code point cut.
  static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  QString text = error;
  text.replace(spaces, QStringLiteral(" "));
  text = text.trimmed();
  ModelErrorInfo info;
  info.detail = text::leftCodePoints(text, 180);

  // A status decides the message even when other words are present; codes outside the six listed
  // fall to the 5xx case or the generic case.
  if (const auto st = httpStatusOf(text)) {
    const int code = *st;
    switch (code) {
      case 401:
        info.title = s("Key 没通过验证（401）");
        info.hint = s("去服务商控制台确认 key 有没有复制全、有没有被禁用；换一把 key 再试。");
        return info;
      case 403:
        info.title = s("没有权限（403）");
        info.hint = s("账号可能没开通这个模型，或者所在网络/地区被限制；确认模型名对不对，换 key 再试。");
        return info;
      case 404:
        info.title = s("地址或模型找不到（404）");
        info.hint = s("接口地址一般到 /v1 为止（方舟是 /api/v3），别多带路径；模型名拼错也会报 404。");
        return info;
      case 429:
        info.title = s("被限流或额度用完了（429）");
        info.hint = s("等一两分钟，或者在「备用 key」里加一把别的 key，主 key 被限时会自动顶上。");
        return info;
      case 400:
        info.title = s("请求参数不对（400）");
        info.hint = s("最常见是模型名不存在，或最大输出超过了该模型上限（试试降到 2000）。");
        return info;
      case 402:
        info.title = s("余额不足（402）");
        info.hint = s("去服务商控制台充值，或换一把有余额的 key。");
        return info;
      default:
        break;
    }
    if (code >= 500) {
      info.title = s("对方服务端出错（%1）").arg(code);
      info.hint = s("不是你的配置问题，过一会儿再试；持续这样就去服务商状态页看看。");
    } else {
      info.title = s("接口返回 %1").arg(code);
      info.hint = s("把这段原始报错发给服务商客服，他们能直接定位。");
    }
    return info;
  }

  // The timeout and network tests read the lower-cased text, and timeout is checked first:
  // "Network timeout" is reported as a timeout.
  const QString lower = text.toLower();
  if (containsAny(lower, {"超时", "timeout", "timed out", "etimedout"})) {
    info.title = s("等超时了");
    info.hint = s("网络慢或对方排队。先调大「超时(秒)」，仍不行就检查代理；长文请用流式。");
  } else if (containsAny(lower, {"failed to fetch", "network", "网络", "连接失败", "econnrefused",
                                 "enotfound", "dns", "证书", "certificate", "ssl"}) ||
             isConnectFailure(text)) {
    info.title = s("连不上这个地址");
    info.hint = s("检查接口地址是否写错、本机能不能打开服务商网页；开了代理的话确认代理对桌面程序也生效。");
  } else if (containsAny(text, {"模型报错", "没有返回内容"})) {
    info.title = s("模型回了但内容为空");
    info.hint = s("多半是触发了内容策略，或模型名对应的不是对话模型；换一个模型试试。");
  } else if (text.contains(s("不是 JSON"))) {
    info.title = s("回来的不是模型接口的数据");
    info.hint = s("地址多半指到了网页而不是 API；确认结尾是 /v1 这类接口根路径。");
  } else {
    info.title = s("没通");
    info.hint = s("先点「测速」，把原始报错按提示检查一遍；也可以换一把 key 试试。");
  }
  return info;
}

QString displayError(const QString& error) {
  // Any text containing the cancel marker prints as nothing; only a leading "Error: ", seven
  // characters long, is cut.
  if (error.contains(QLatin1String("__cancel__"))) return {};
  if (error.startsWith(QLatin1String("Error: "))) return error.mid(7);
  return error;
}

}  // namespace penvale::ai
