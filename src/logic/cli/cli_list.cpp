/*
 * Prints every work in the library, either as a tab-separated table with Chinese labels or, with
 * `--json`, as an indented array. The JSON gives kind and status as the words from workKindWord
 * and workStatusWord. It also gives updatedAt both as raw epoch milliseconds and as local ISO
 * time.
 */
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "logic/cli/cli.h"

namespace penvale::cli {

namespace {

QString listKindText(WorkKind kind) {
  // Any kind other than Script is shown as a novel.
  return kind == WorkKind::Script ? QStringLiteral("剧本") : QStringLiteral("小说");
}

QString listStatusText(WorkStatus status) {
  switch (status) {
    case WorkStatus::Hidden:
      return QStringLiteral("隐藏");
    case WorkStatus::Trash:
      return QStringLiteral("回收站");
    case WorkStatus::Normal:
      break;
  }
  // Normal, and any value outside the switch, fall through to the normal label.
  return QStringLiteral("正常");
}

/// Local time of an edit; empty for a work never edited.
QString listLocalTime(qint64 ms, Qt::DateFormat iso) {
  // A time of zero or below means the work was never edited, and its JSON field becomes an empty
  // string instead of the 1970 epoch.
  if (ms <= 0) return {};
  return QDateTime::fromMSecsSinceEpoch(ms).toString(iso);
}

QString listShownTime(qint64 ms) {
  if (ms <= 0) return QStringLiteral("—");
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

int runList(CliLibrary& lib, const QStringList& args, Io io) {
  const ParsedArgs a = parseArgs(args, {}, {QStringLiteral("--json")});
  // The parse error is shown in preference to the first stray argument.
  if (!a.error.isEmpty() || !a.positional.isEmpty()) {
    io.err << (a.error.isEmpty() ? QStringLiteral("list 不接受参数：%1").arg(a.positional.first()) : a.error)
           << Qt::endl;
    return kExitUsage;
  }
  const QList<WorkInfo> works = lib.works().listWorks();
  if (a.has(QStringLiteral("--json"))) {
    QJsonArray rows;
    for (const WorkInfo& w : works) {
      rows.append(QJsonObject{{QStringLiteral("id"), w.id},
                              {QStringLiteral("title"), w.title},
                              {QStringLiteral("kind"), workKindWord(w.kind)},
                              {QStringLiteral("status"), workStatusWord(w.status)},
                              {QStringLiteral("chapters"), w.chapters},
                              {QStringLiteral("chars"), w.chars},
                              {QStringLiteral("updatedAt"), w.updatedAt},
                              {QStringLiteral("updatedAtLocal"), listLocalTime(w.updatedAt, Qt::ISODate)}});
    }
    io.out << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)) << Qt::flush;
    return kExitOk;
  }
  // The "no works" line is printed only for the table; with `--json` an empty library prints `[]`.
  if (works.isEmpty()) {
    io.out << QStringLiteral("作品库里还没有作品") << Qt::endl;
    return kExitOk;
  }
  io.out << QStringLiteral("编号\t标题\t类型\t状态\t章数\t字数\t最后修改") << Qt::endl;
  for (const WorkInfo& w : works) {
    io.out << w.id << u'\t' << w.title << u'\t' << listKindText(w.kind) << u'\t' << listStatusText(w.status)
           << u'\t' << w.chapters << u'\t' << w.chars << u'\t' << listShownTime(w.updatedAt) << Qt::endl;
  }
  return kExitOk;
}

}  // namespace penvale::cli
