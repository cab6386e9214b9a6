#pragma once
// Failures of model calls arrive as one line of text ("HTTP 401：…", "请求超时（90 秒）", …).
// These read that text: whether to retry or try the next key, and what to tell the author.
#include <QString>
#include <optional>

namespace penvale::ai {

/// The status after "HTTP" in an error text, if any.
std::optional<int> httpStatusOf(const QString& error);

/// A refused or overloaded key, or a network failure: the next key may get through.
bool passesRotationTest(const QString& error);

/// A failure worth trying again with the same key after a pause.
bool isTransientError(const QString& error);

struct ModelErrorInfo {
  QString title;
  QString detail;  // the error itself, white space collapsed, at most 180 characters
  QString hint;
};
ModelErrorInfo describeModelError(const QString& error);

/// The error as panels print it: empty for a cancelled file dialog, without "Error: ".
QString displayError(const QString& error);

}  // namespace penvale::ai
