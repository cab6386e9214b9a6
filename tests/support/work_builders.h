#pragma once
// Work documents as tests write them: a chapter, a volume, a whole document.
#include <QList>
#include <QString>
#include <optional>

#include "core/text.h"
#include "core/workdoc.h"

namespace penvale::testing {

/// A chapter; without `chars` its characters are counted from `content` as the editor counts.
inline Chapter chapter(const QString& id, const QString& title, const QString& content = {},
                       std::optional<qint64> chars = std::nullopt, qint64 updatedAt = 0,
                       bool temporary = false) {
  Chapter c;
  c.id = id;
  c.title = title;
  c.content = content;
  c.chars = chars ? *chars : text::chapterChars(content);
  c.updatedAt = updatedAt;
  c.temporary = temporary;
  return c;
}

inline Volume volume(const QString& id, const QString& title, const QList<Chapter>& chapters) {
  Volume v;
  v.id = id;
  v.title = title;
  v.chapters = chapters;
  return v;
}

inline WorkDoc document(const QString& title, const QList<Volume>& volumes) {
  WorkDoc d;
  d.title = title;
  d.volumes = volumes;
  return d;
}

}  // namespace penvale::testing
