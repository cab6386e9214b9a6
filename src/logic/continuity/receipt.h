#pragma once
// A chapter receipt: what one finished chapter really changed, proposed by the model as the
// continuity recorder, checked against the chapter text, and counted only once the author
// confirms it. This file holds the record, its normalisation, the recorder's request and the
// reading and checking of its answer.
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "host/result.h"

namespace penvale::continuity {

enum class CharState { Alive, Hurt, Missing, Dead, Changed };
enum class ItemAction { Gain, Lose, Move, Use, Keep };
enum class PromiseAction { Plant, Advance, Payoff };

struct CharLine {
  QString name;
  CharState state = CharState::Changed;
  QString note;
  QString quote;
  bool operator==(const CharLine&) const = default;
};

struct ItemLine {
  QString name;
  ItemAction action = ItemAction::Move;
  QString holder;
  QString note;
  QString quote;
  bool operator==(const ItemLine&) const = default;
};

struct SecretLine {
  QString text;
  QString knowers;
  QString quote;
  bool pending = false;
  bool operator==(const SecretLine&) const = default;
};

struct PromiseLine {
  QString content;
  PromiseAction action = PromiseAction::Plant;
  QString quote;
  bool pending = false;
  bool operator==(const PromiseLine&) const = default;
};

struct KnowLine {
  QString name;
  QString fact;
  QString quote;
  bool pending = false;
  bool operator==(const KnowLine&) const = default;
};

struct UnknowLine {
  QString name;
  QString fact;
  bool operator==(const UnknowLine&) const = default;
};

struct Receipt {
  QString chapterId;
  int chapterNo = 0;  // 0: not known
  QString time;
  QString place;
  QString summary;
  QList<CharLine> chars;
  QList<ItemLine> items;
  QList<SecretLine> secrets;
  QList<PromiseLine> foreshadows;
  QList<KnowLine> knows;
  QList<UnknowLine> unknows;
  QStringList cashed;
  qint64 at = 0;
  qint64 confirmedAt = 0;  // 0 while a draft

  bool confirmed() const { return confirmedAt > 0; }
  bool operator==(const Receipt&) const = default;
};

// Words as stored ("alive", "gain", "plant" …); unknown words read as the Part's fallback.
QString stateWord(CharState s);
CharState stateFromWord(const QString& w);
QString itemActionWord(ItemAction a);
ItemAction itemActionFromWord(const QString& w);
QString promiseActionWord(PromiseAction a);
PromiseAction promiseActionFromWord(const QString& w);
// Labels shown to the author and written into prompts.
QString stateLabel(CharState s);
QString itemActionLabel(ItemAction a);
QString promiseActionLabel(PromiseAction a);

/// Reads a stored or answered receipt: texts collapsed, trimmed and cut to their limits,
/// unknown words replaced, entries without their key field dropped.
Receipt receiptFromJson(const QJsonValue& v);
QJsonObject receiptToJson(const Receipt& r);
/// The same limits applied to a receipt edited in memory.
Receipt normalizedReceipt(const Receipt& r);

/// White space runs become one space, then the text is trimmed and cut to `limit` code points.
QString cleanText(const QString& s, int limit);
/// The text with white space and the quote punctuation removed: what quotes, names and facts
/// are compared as.
QString bareText(QStringView s);

// --- the recorder's request.
QString recorderPrompt();
struct RecorderOptions {
  QString classText;  // the work's class label; empty when unknown
  QString bible;      // the constitution text
  QString memory;     // the confirmed ledger text before this chapter
  int chapterNo = 0;  // 0: not known
};
QString buildRecorderInput(const QString& title, const QString& chapterText, const RecorderOptions& o);

struct ParsedReceipt {
  Receipt receipt;
  bool ok = false;
  QString why;
};
ParsedReceipt parseReceipt(const QString& answer, const QString& chapterId, int chapterNo);

// --- checking an answer against the chapter.
/// Names (and aliases) of the character cards mapped to the card title.
using NameMap = QHash<QString, QString>;
QString resolveName(const NameMap& names, const QString& name);

struct DroppedLine {
  QString kind;  // "chars", "items", "secrets", "foreshadows", "knows", "unknows"
  QString label;
  QString why;
  bool operator==(const DroppedLine&) const = default;
};
struct Renaming {
  QString from;
  QString to;
  bool operator==(const Renaming&) const = default;
};
struct VerifiedReceipt {
  Receipt receipt;
  QList<DroppedLine> dropped;
  QList<Renaming> renamings;
  int pending = 0;
};
/// A quote matches when contained whole, or (8 characters and more) when one of its
/// 8-character windows at 0, 4, 8 … or its last 8 characters is contained.
bool quoteMatches(const QString& bareChapter, const QString& quote);
VerifiedReceipt verifyReceipt(const Receipt& r, const QString& chapterText, const NameMap& names);

// --- hints of the receipt tab.
/// A story time written without 年 cannot be compared across chapters.
bool timeLacksYear(const QString& time);
/// For an item name longer than 10 characters: the part after the last 的 when it has 2–8
/// characters; none otherwise (and for names short enough).
std::optional<QString> shortItemName(const QString& name);
/// The item under its short name, the long one kept in the note as "原名：{name}".
ItemLine withShortName(const ItemLine& item);
/// Item lines without a quote whose name (2 characters or more) the chapter text lacks: most
/// likely old or hand-made lines, or invented by the model.
QStringList unbackedItemNames(const Receipt& r, const QString& chapterText);
/// The receipt without those lines.
Receipt withoutUnbackedItems(const Receipt& r, const QString& chapterText);

// --- the recorder run.
/// System and user message in, the answer (or one line of error) out, normally later from the
/// event loop; a capability job's `Ops::text` fits.
using ReceiptAnswer = std::function<void(const host::Result<QString>& answer)>;
using ReceiptModelCall = std::function<void(const QString& system, const QString& user, ReceiptAnswer done)>;

struct ReceiptRequest {
  QString chapterId;
  QString title;
  QString chapterText;  // plain text
  RecorderOptions options;
  NameMap names;
  qint64 now = 0;
};
struct ExtractedReceipt {
  VerifiedReceipt verified;
  bool retried = false;
  QString message;
};
inline const QString kNoChapterText = QStringLiteral("这一章还没有正文，抽不出回执。");
/// Asks once, once more with the reason on an unusable answer, and verifies the receipt.
/// A failure is one line for the message line.
void extractReceipt(const ReceiptRequest& request, const ReceiptModelCall& call,
                    std::function<void(const host::Result<ExtractedReceipt>&)> done);
/// "抽出 … 条人物变化 …" with the dropped, pending and renamed parts.
QString extractionMessage(const VerifiedReceipt& v, bool retried);

}  // namespace penvale::continuity
