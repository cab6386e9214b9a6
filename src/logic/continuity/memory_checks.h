#pragma once
// What the book memory tells the model and the author: the book facts text put in front of
// the model, the issues a build counts, and the local consistency check.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "logic/continuity/memory.h"

namespace penvale::continuity {

inline constexpr int kFactsChars = 8;
inline constexpr int kFactsForeshadows = 6;
inline constexpr int kFactsTerms = 6;
inline constexpr int kIdleForeshadow = 40;
inline constexpr int kMaxIssues = 40;

/// What the facts text looks for, indexed by the first characters of each name, hook and term,
/// so that finding them costs one pass over the chapter however long the book. Valid while the
/// memory it was made from is unchanged.
class FactsIndex {
 public:
  explicit FactsIndex(const BookMemory& memory);

  struct Needle {
    int entry = 0;  // position in chars, hooks or terms
    QString text;
  };
  enum Kind { Chars, Hooks, Terms, Kinds };

 private:
  friend QString bookFactsText(const FactsIndex&, const BookMemory&, const QString&, const QStringList&,
                               const QString&, int);
  void add(Kind kind, int entry, const QString& needle);

  QList<const MemCharacter*> chars_;
  QList<const MemForeshadow*> hooks_;  // open ones
  QList<const MemTerm*> terms_;
  QHash<quint32, QList<Needle>> byPair_[Kinds];  // first two characters
  QHash<char16_t, QList<Needle>> bySingle_[Kinds];
  QHash<QString, QList<int>> hookWho_;     // every who name → hooks
  QHash<QString, QList<int>> hookWhoSub_;  // every part of a who name → hooks
};

/// The book facts for a chapter: what came just before, the characters, open foreshadows and
/// terms that its text touches. Empty for a blank chapter or a memory without digests.
QString bookFactsText(const BookMemory& memory, const QString& plainText, const QStringList& chapterIds,
                      const QString& currentId, int recent = 3);
/// The same with an index kept beside the memory.
QString bookFactsText(const FactsIndex& index, const BookMemory& memory, const QString& plainText,
                      const QStringList& chapterIds, const QString& currentId, int recent = 3);

struct MemIssue {
  QString id;    // stable: kind, name or form, chapter — an ignored issue stays ignored
  QString kind;  // "死而复出", "称谓突变", "时间倒流", "伏笔久未动"
  QString message;
  QString detail;
  int ch = 0;  // first chapter concerned
  bool operator==(const MemIssue&) const = default;
};

/// Dead characters listed in a later digest, and open foreshadows idle for 40 or more chapters.
/// `chapterIds` are the work's chapters in reading order.
QList<MemIssue> buildIssues(const BookMemory& memory, const QStringList& chapterIds);

struct ConChapter {
  int number = 0;     // current 1-based position
  QString text;       // plain text
  QString storyTime;  // of the chapter's card, may be empty
};

/// Dead again, a new form of address, time running backwards; ignored ids dropped, sorted by
/// chapter, at most 40.
QList<MemIssue> consistencyIssues(const BookMemory& memory, const QList<ConChapter>& chapters,
                                  const QStringList& ignored);
/// The form-of-address part alone (also what the benchmark measures).
QList<MemIssue> addressIssues(const BookMemory& memory, const QList<ConChapter>& chapters);
/// The surname of a card: a two-character compound surname, else its first Chinese character.
QString surnameOf(const QString& name);
/// "查了 {n} 章，{ms} ms".
QString checkDoneText(int chapters, qint64 ms);
/// "完成 {n} 章，人物卡 {c} 张，未回收伏笔 {f} 条，待核 {k} 处" + stop note.
QString buildResultText(int done, const BookMemory& memory, int issues, bool stopped);

}  // namespace penvale::continuity
