/*
 * Converts WorkKind and WorkStatus to and from the words kept in rows and key–value copies;
 * reading is lenient, so any unknown or missing word becomes Novel or Normal.
 */
#include "store/work_kinds.h"

namespace penvale {

WorkKind workKindFrom(QStringView word) { return word == u"script" ? WorkKind::Script : WorkKind::Novel; }

QString workKindWord(WorkKind kind) {
  return kind == WorkKind::Script ? QStringLiteral("script") : QStringLiteral("novel");
}

WorkStatus workStatusFrom(QStringView word) {
  if (word == u"hidden") return WorkStatus::Hidden;
  if (word == u"trash") return WorkStatus::Trash;
  return WorkStatus::Normal;
}

QString workStatusWord(WorkStatus status) {
  switch (status) {
    case WorkStatus::Hidden:
      return QStringLiteral("hidden");
    case WorkStatus::Trash:
      return QStringLiteral("trash");
    case WorkStatus::Normal:
      break;
  }
  return QStringLiteral("normal");
}

}  // namespace penvale
