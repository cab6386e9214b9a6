#pragma once
// The in-memory work document and its two JSON forms: the structure (titles and ids only,
// the `book` payload) and the full work document JSON that backups and archives carry.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace penvale {

struct Chapter {
  QString id;
  QString title;
  QString content;  // chapter HTML
  qint64 chars = 0;
  qint64 updatedAt = 0;    // epoch ms, 0 when never set
  bool temporary = false;  // scratch chapters of old versions: dropped by every reader
  bool operator==(const Chapter&) const = default;
};

struct Volume {
  QString id;
  QString title;
  QList<Chapter> chapters;
  bool operator==(const Volume&) const = default;
};

struct WorkDoc {
  QString title;
  QList<Volume> volumes;
  bool operator==(const WorkDoc&) const = default;
  /// Number of non-temporary chapters over all volumes.
  int chapterCount() const;
  /// Sum of `chars` over non-temporary chapters.
  qint64 totalChars() const;
  /// Drops chapters flagged temporary.
  void dropTemporary();
};

/// A chapter deletion record as the snapshot carries it.
struct ChapterTombstone {
  QString id;
  QString volId;
  QString title;
  qint64 deletedAt = 0;
  bool operator==(const ChapterTombstone&) const = default;
};

namespace workjson {

/// Structure JSON: {title, volumes: [{id, title, chapters: [{id, title}]}]}, temporary
/// chapters left out.
QJsonObject structure(const WorkDoc& doc);
/// The same structure as compact JSON text, written directly: the autosave writes it on
/// every structural change of books with thousands of chapters.
QString structureText(const WorkDoc& doc);
/// Reads a structure or a full document (chapters may lack content). An object with a
/// `title` but no `volumes` reads as a work without volumes; nullopt when the text does not
/// parse, is not an object, has `volumes` that is not a list, or has neither member.
/// Temporary chapters are dropped.
std::optional<WorkDoc> readDoc(const QJsonObject& json);
std::optional<WorkDoc> readDoc(const QByteArray& jsonText);

QJsonObject chapterToJson(const Chapter& ch);
/// {title, volumes} with full chapters; temporary chapters left out.
QJsonObject fullDoc(const WorkDoc& doc);

QJsonObject tombstoneToJson(const ChapterTombstone& t);
QList<ChapterTombstone> readTombstones(const QJsonValue& list);

/// The work document JSON text with members in the order title, volumes, assets,
/// foreshadows, deleted, outline, assetDeleted, fsDeleted.
QByteArray snapshot(const WorkDoc& doc, const QJsonArray& assets = {}, const QJsonArray& foreshadows = {},
                    const QList<ChapterTombstone>& deleted = {}, const QJsonArray& assetDeleted = {},
                    const QJsonArray& fsDeleted = {}, const QJsonValue& outline = QJsonValue::Null);

}  // namespace workjson
}  // namespace penvale
