#pragma once
// The chapter director: a chapter card turned into two to five playable beats. Here are the
// beat record, the prompt texts, reading the model's answer (JSON or "第N拍" text) and what a
// save writes into the chapter card.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace penvale::continuity {

inline constexpr int kBeatPlaceMax = 40;
inline constexpr int kBeatCastMax = 60;
inline constexpr int kBeatActionMax = 90;
inline constexpr int kBeatTurnMax = 90;
inline constexpr int kBeatEndMax = 70;
inline constexpr int kMaxBeats = 5;
inline constexpr int kMinBeats = 2;
inline constexpr int kDirectorNoteMax = 120;  // mustInclude, neverDo
inline constexpr int kDirectorPovMax = 40;

struct Beat {
  QString place;
  QString cast;
  QString action;
  QString turn;
  QString end;
  bool operator==(const Beat&) const = default;
};

QJsonObject beatToJson(const Beat& beat);
QJsonArray beatsToJson(const QList<Beat>& beats);
/// Beats read from storage or from the model: the first five entries, objects only, each
/// field from the first non-blank of its accepted keys (English or Chinese), white space
/// collapsed and cut to its limit; a beat without action, place and cast is dropped.
QList<Beat> normalizeBeats(const QJsonValue& list);
QList<Beat> normalizeBeats(const QList<Beat>& beats);

/// The names of a cast text, split at 、 , ， ; ； and /, trimmed, blanks left out.
QStringList castNames(const QString& cast);

// --- the prompt.

struct DirectorPromptOptions {
  QString events;  // event-chain text
  QString beats;   // beat-count text, "3–4 拍" or "4 拍（作者定的）"
  QString volumeStart;
  QString volumeEnd;
  QStringList musts;
  QString classText;
  QString memory;  // confirmed facts: the chapter ledger or the book facts
  QString knowledge;
  QStringList dead;
  QString bible;  // the constitution text
  QString kit;    // the writing pack
};

QString directorSystemPrompt();
/// The user text over the chapter card (goal, conflict, hook, target, pov) and its title.
QString buildDirectorPrompt(const QJsonObject& card, const QString& title,
                            const DirectorPromptOptions& options);

// --- the answer.

struct BeatsAnswer {
  QList<Beat> beats;
  QString mustInclude;
  QString neverDo;
  QString pov;
  bool ok = false;
  QString why;  // when not ok
};

BeatsAnswer parseBeats(const QString& answer);

// --- saving.

struct DirectorSave {
  QList<Beat> beats;
  std::optional<int> beatsN;  // 2–5, or none to follow the pace
  QString mustInclude;
  QString neverDo;
  QString pov;
  QString goal;
  QString conflict;
  QString hook;
};

inline constexpr QStringView kTooFewBeatsToSave = u"至少要有 2 拍";

/// Writes the director's fields into the chapter's card of the outline state: beats
/// normalised, texts trimmed, `beatsN` only when 2–5 (null otherwise). With fewer than two
/// beats nothing is written and the message "至少要有 2 拍" is returned; empty on success.
QString saveDirectorCard(QJsonObject& state, const QString& chapterId, const DirectorSave& save);

/// The director fields as last saved in a card: beats normalised, `beatsN` only when 2–5.
DirectorSave loadDirectorCard(const QJsonObject& card);

}  // namespace penvale::continuity
