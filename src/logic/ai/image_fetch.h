#pragma once
// Downloads the picture an image service points to by address. The address comes from
// outside, so only http(s) is followed (redirects too), the size is capped, and the bytes
// must decode as an image before they become a data URL.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "host/result.h"

namespace penvale::ai {

class ImageFetcher : public QObject {
  Q_OBJECT
 public:
  explicit ImageFetcher(qint64 maxBytes, QObject* parent = nullptr);
  ~ImageFetcher() override;

  using Done = std::function<void(const host::Result<QString>& dataUrl)>;
  void fetch(const QString& url, Done done);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace penvale::ai
