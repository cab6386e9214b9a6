#pragma once
// The outcome of a host operation that can fail: a value, or one line of error text that the
// interface shows to the author after a prefix of its own.
#include <QString>
#include <optional>
#include <utility>

namespace penvale::host {

template <typename T>
class Result {
 public:
  static Result success(T value) {
    Result r;
    r.value_ = std::move(value);
    return r;
  }
  static Result failure(QString error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  /// Only valid when ok().
  const T& value() const { return *value_; }
  T valueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }
  /// Empty when ok().
  const QString& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  QString error_;
};

}  // namespace penvale::host
