#pragma once
// The comparison table of the foreshadow ledger (plant beside payoff), its statistics and its
// Markdown and Word forms, and the export that writes it to the export folder.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "host/result.h"
#include "logic/bible/foreshadow_rules.h"
#include "logic/exchange/docx_writer.h"

namespace penvale::exchange {
struct ExportWriter;
}

namespace penvale::bible {

struct FsTableRow {
  int no = 0;
  QString title;
  QString kind;
  QString importance;  // with "·红线" for a red herring
  QString status;
  QString plant;
  QString hints;
  QString payoff;
  QString span;
  QString disposition;
  qint64 spanChars = 0;
  bool open = false;  // derived planted or hinted
};

struct FsTableStats {
  int total = 0;
  int planted = 0;
  int paid = 0;
  int open = 0;
  int abandoned = 0;
  int todo = 0;
  bool operator==(const FsTableStats&) const = default;
};

struct FsTable {
  QList<FsTableRow> rows;
  FsTableStats stats;
  QString unit;
};

/// One row per entry in list order, verdicts without pace thresholds; unit "集" for scripts.
FsTable foreshadowTable(const QList<Foreshadow>& ledger, const BookGeometry& geo, AnchorCheck& check,
                        bool script);
/// "共 … · 待处理 n" and "生成时间 YYYY-MM-DD HH:mm　单位：章".
QStringList summaryLines(const FsTable& table, const QDateTime& localNow);
QString tableMarkdown(const QString& workTitle, const FsTable& table, const QDateTime& localNow);
exchange::docx::Document tableDocx(const QString& workTitle, const FsTable& table, const QDateTime& localNow);

/// "{title cleaned, ≤ 40}-伏笔对照表-YYYYMMDD-HHmm.{format}".
QString tableFileName(const QString& workTitle, const QDateTime& localNow, const QString& format);

inline const QString kEmptyLedgerExport = QStringLiteral("还没有伏笔，导出会是空表");

/// Builds the table in `format` ("docx" or "md") and writes it through the export writer; the
/// saved path. An empty ledger writes nothing and fails with `kEmptyLedgerExport`.
host::Result<QString> exportForeshadowTable(const WorkDoc& doc, const QList<Foreshadow>& ledger,
                                            const BookGeometry& geo, AnchorCheck& check,
                                            const QString& format, bool script, const QDateTime& localNow,
                                            const exchange::ExportWriter& writer);

}  // namespace penvale::bible
