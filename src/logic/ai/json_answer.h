#pragma once
// Model answers that should be JSON arrive wrapped in code fences, with curly quotes, trailing
// commas or raw line breaks inside strings. This reads them leniently.
#include <QJsonValue>
#include <QString>
#include <optional>

namespace penvale::ai {

/// The parsed object or array, or none when no reading of the text parses.
std::optional<QJsonValue> readJsonAnswer(const QString& answer);

/// The user message of the one retry after an unusable answer; `why` says what was wrong.
QString jsonRetryUserMessage(const QString& user, const QString& why);

/// What the retry says when the answer did not parse at all.
QString notJsonReason();

}  // namespace penvale::ai
