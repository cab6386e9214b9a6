#pragma once
// What a work is and where it stands on the shelf. The database rows and the key–value
// copies keep the words ("novel", "hidden", …); everything that asks the store sees these.
#include <QString>
#include <QStringView>

namespace penvale {

enum class WorkKind { Novel, Script };
enum class WorkStatus { Normal, Hidden, Trash };

/// "script" is a script; any other word (missing, unknown) reads as a novel.
WorkKind workKindFrom(QStringView word);
QString workKindWord(WorkKind kind);
/// "hidden" and "trash"; any other word reads as Normal.
WorkStatus workStatusFrom(QStringView word);
QString workStatusWord(WorkStatus status);

}  // namespace penvale
