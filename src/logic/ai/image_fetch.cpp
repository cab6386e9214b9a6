/*
 * Downloads an image over http(s) and returns it as a base64 data URL. fetch checks the address,
 * starts a GET on the fetcher's own network manager and connects four reply signals. Redirects are
 * allowed only to other http(s) addresses, and the size cap is checked against the Content-Length
 * header and again against the bytes received. On finish, the body is checked for HTTP status,
 * network error and a readable image format. A failure text set by the earlier handlers takes
 * precedence over anything found at finish.
 */
#include "logic/ai/image_fetch.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace penvale::ai {

namespace {

constexpr int kTransferTimeoutMs = 60000;
constexpr int kMaxRedirects = 5;

// The URL must be valid, have a host, and use http or https in any letter case; file:, data: or
// relative addresses fail.
bool isWebUrl(const QUrl& u) {
  const QString scheme = u.scheme().toLower();
  return u.isValid() && !u.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString downloadFailed(const QString& why) {
  return QStringLiteral("拿到了图片地址但下载失败（") + why + u'）';
}

}  // namespace

struct ImageFetcher::Impl {
  qint64 maxBytes;
  QNetworkAccessManager nam;
};

// Impl owns the network manager, which parents every reply started by fetch.
ImageFetcher::ImageFetcher(qint64 maxBytes, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
  d->maxBytes = maxBytes;
}

ImageFetcher::~ImageFetcher() {
  // Downloads still running are dropped without an answer: their callers are going too.
  for (QNetworkReply* reply : d->nam.findChildren<QNetworkReply*>()) {
    reply->disconnect();
    reply->abort();
  }
}

void ImageFetcher::fetch(const QString& url, Done done) {
  using R = host::Result<QString>;
  const QUrl u(url.trimmed(), QUrl::StrictMode);
  if (!isWebUrl(u)) {
    // The failure is queued, so done is never called inside fetch.
    QMetaObject::invokeMethod(
        this, [done] { done(R::failure(QStringLiteral("图片地址不是 http(s) 地址，没有下载"))); },
        Qt::QueuedConnection);
    return;
  }
  QNetworkRequest req(u);
  // Every hop is checked by hand: Qt would otherwise decide alone where a redirect may lead.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  req.setMaximumRedirectsAllowed(kMaxRedirects);
  req.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = d->nam.get(req);
  auto body = std::make_shared<QByteArray>();
  auto failure = std::make_shared<QString>();
  const qint64 cap = d->maxBytes;
  const QString tooLarge = QStringLiteral("图片太大，没有下载");

  // Under UserVerifiedRedirectPolicy, a redirect proceeds only when redirectAllowed is emitted.
  // Otherwise the reply is aborted, and finished reports the saved reason.
  connect(reply, &QNetworkReply::redirected, reply, [reply, failure](const QUrl& next) {
    if (isWebUrl(next)) {
      Q_EMIT reply->redirectAllowed();
      return;
    }
    *failure = downloadFailed(QStringLiteral("跳转到了不是 http(s) 的地址"));
    reply->abort();
  });
  // Refuses early on the declared length; a server that sends no length is caught by the byte
  // count below.
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, failure, cap, tooLarge] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > cap) {
      *failure = tooLarge;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, body, failure, cap, tooLarge] {
    body->append(reply->readAll());
    if (body->size() > cap) {
      *failure = tooLarge;
      // The partial body is released at once instead of waiting for the reply to end.
      body->clear();
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [reply, body, failure, done] {
    reply->deleteLater();
    // An abort also leaves a network error at finish; checking the saved failure first reports its
    // reason instead of that error.
    if (!failure->isEmpty()) return done(R::failure(*failure));
    body->append(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 0 means no HTTP status was received, so the network error check below decides.
    if (status != 0 && (status < 200 || status > 299))
      return done(R::failure(downloadFailed(QStringLiteral("HTTP %1").arg(status))));
    if (reply->error() != QNetworkReply::NoError)
      return done(R::failure(downloadFailed(reply->errorString())));
    QBuffer buffer(body.get());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    // The format is detected from the bytes (for example png) and becomes the MIME type, giving
    // data:image/png;base64,… for such a file.
    if (format.isEmpty() || reader.read().isNull()) return done(R::failure(QStringLiteral("图片转本地失败")));
    done(R::success(QStringLiteral("data:image/") + QString::fromLatin1(format) + QStringLiteral(";base64,") +
                    QString::fromLatin1(body->toBase64())));
  });
}

}  // namespace penvale::ai
