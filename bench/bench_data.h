#pragma once
// Test data shared by the benchmarks: the generated manuscript read as a work document, and
// copies of a stored work made in SQL (a library of many big books in seconds).
#include <QFile>
#include <QString>

#include "core/text.h"
#include "core/workdoc.h"
#include "store/sqlite.h"

namespace penvale::bench {

/// Volumes "第…卷 …", chapters "第…章 …", every other non-empty line a paragraph; at most
/// `maxChapters` chapters (all when negative).
inline WorkDoc readManuscript(const QString& path, int maxChapters = -1) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  WorkDoc doc;
  doc.title = QStringLiteral("基准长篇");
  auto finish = [&] {
    if (doc.volumes.isEmpty() || doc.volumes.last().chapters.isEmpty()) return;
    Chapter& ch = doc.volumes.last().chapters.last();
    ch.chars = text::chapterChars(ch.content);
  };
  for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
    const QString head = line.section(u' ', 0, 0);
    const bool heading = line.startsWith(u'第') && line.contains(u' ');
    if (heading && head.endsWith(u'卷')) {
      finish();
      doc.volumes.append(Volume{QStringLiteral("v%1").arg(doc.volumes.size()), line.trimmed(), {}});
    } else if (heading && head.endsWith(u'章')) {
      finish();
      if (maxChapters >= 0 && doc.chapterCount() == maxChapters) return doc;
      if (doc.volumes.isEmpty())
        doc.volumes.append(Volume{QStringLiteral("v0"), QStringLiteral("第一卷"), {}});
      Chapter ch;
      ch.id = QStringLiteral("c%1").arg(doc.chapterCount());
      ch.title = line.trimmed();
      ch.updatedAt = 1767225600000;
      doc.volumes.last().chapters.append(ch);
    } else if (!line.trimmed().isEmpty() && !doc.volumes.isEmpty() &&
               !doc.volumes.last().chapters.isEmpty()) {
      doc.volumes.last().chapters.last().content += u"<p>" + line.trimmed().toHtmlEscaped() + u"</p>";
    }
  }
  finish();
  return doc;
}

/// A copy of work `fromId` as `newId`: works, book and chapter rows; times moved by `shiftMs`.
inline void copyWork(sql::Connection& db, const QString& fromId, const QString& newId, qint64 shiftMs) {
  sql::Transaction tx(db);
  db.execute(QStringLiteral("INSERT INTO works (id, title, kind, created_at, updated_at, chapter_count) "
                            "SELECT $1, title || $1, kind, created_at + $2, updated_at + $2, chapter_count "
                            "FROM works WHERE id = $3"),
             {newId, shiftMs, fromId});
  db.execute(QStringLiteral("INSERT INTO book (id, payload, updated_at) SELECT $1, payload, updated_at FROM "
                            "book WHERE id = $2"),
             {newId, fromId});
  db.execute(QStringLiteral("INSERT INTO chapters (id, vol_id, ord, title, content, chars, updated_at, "
                            "work_id, deleted_at) SELECT $1 || id, vol_id, ord, title, content, chars, "
                            "updated_at, $1, deleted_at FROM chapters WHERE work_id = $2"),
             {newId, fromId});
  tx.commit();
}

}  // namespace penvale::bench
