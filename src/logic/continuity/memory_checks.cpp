/*
 * Turns the book memory into a facts block for the model and into issue lists for the author.
 * FactsIndex keeps pointers into the memory and lookup tables keyed by the first one or two UTF-16
 * units of each name, alias, open foreshadow's first clause and term, and bookFactsText uses them
 * to pick out what a chapter touches. buildIssues works from the chapter digests alone.
 * consistencyIssues reads each ConChapter's plain text for dead characters reappearing, unlisted
 * forms of address (through addressIssues) and story times running backwards, then drops ignored
 * ids, sorts and caps the list.
 */
#include "logic/continuity/memory_checks.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"
#include "logic/continuity/story_time.h"

namespace penvale::continuity {

namespace {

QString factsCut(const QString& s, int n) { return text::leftCodePoints(s, n); }

// Any other state, including an empty one, reads as 状态不明.
QString stateWord(const QString& state) {
  if (state == u"alive") return QStringLiteral("在世");
  if (state == u"hurt") return QStringLiteral("受伤");
  if (state == u"missing") return QStringLiteral("失踪");
  if (state == u"dead") return QStringLiteral("已死");
  return QStringLiteral("状态不明");
}

// Only the basic CJK Unified Ideographs block counts, so a name starting with a Latin letter or a
// rarer ideograph gets no single-character surname.
bool isCjk(QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; }

// The earliest chapter above 0 logged as dead; with no such entry, a current state of dead falls
// back to stateCh, which may itself be 0. Example: a log of dead@12, alive@15, dead@9 gives 9. The
// result 0 means never marked dead.
int deathChapter(const MemCharacter& c) {
  int d = 0;
  for (const MemStateEntry& e : c.stateLog)
    if (e.state == u"dead" && e.ch > 0 && (d == 0 || e.ch < d)) d = e.ch;
  if (d == 0 && c.state == u"dead") d = c.stateCh;
  return d;
}

// Stable, so issues of the same chapter keep the order they were added in.
void sortIssues(QList<MemIssue>& issues) {
  std::stable_sort(issues.begin(), issues.end(),
                   [](const MemIssue& a, const MemIssue& b) { return a.ch < b.ch; });
}

// The first unit goes in the high half, so the pairs (a,b) and (b,a) get different keys.
quint32 factsPair(QChar a, QChar b) { return (quint32(a.unicode()) << 16) | b.unicode(); }

}  // namespace

// Each list position is the entry number stored in the Needles, so sorted entry numbers later
// reproduce the memory's iteration order. The pointers point into memory, which must outlive the
// index unchanged.
FactsIndex::FactsIndex(const BookMemory& memory) {
  for (const MemCharacter& c : memory.chars) {
    const int at = int(chars_.size());
    chars_ << &c;
    add(Chars, at, c.name);
    for (const QString& a : c.aliases) add(Chars, at, a);
  }
  for (const MemForeshadow& f : memory.fs) {
    if (!f.open()) continue;
    const int at = int(hooks_.size());
    hooks_ << &f;
    // The first clause runs to the first comma, enumeration comma, full stop or semicolon; a
    // clause shorter than two units is not indexed, and such a hook is reached only through its
    // who names. Example: 「玉佩裂了一角，无人察觉」 indexes 「玉佩裂了一角」.
    qsizetype cut = 0;
    while (cut < f.content.size() && !QStringView(u"，。、；,").contains(f.content[cut])) ++cut;
    if (cut >= 2) add(Hooks, at, f.content.left(cut));
    for (const QString& w : f.who) {
      if (w.isEmpty()) continue;
      hookWho_[w].append(at);
      // Every substring is indexed: 李太白 adds 李, 李太, 李太白, 太, 太白 and 白.
      for (qsizetype i = 0; i < w.size(); ++i)
        for (qsizetype n = 1; i + n <= w.size(); ++n) hookWhoSub_[w.mid(i, n)].append(at);
    }
  }
  for (const MemTerm& t : memory.terms) {
    const int at = int(terms_.size());
    terms_ << &t;
    add(Terms, at, t.term);
  }
}

// A one-unit needle counts as found as soon as its unit is seen; longer needles are keyed by their
// first two units and must still be compared in full at each hit.
void FactsIndex::add(Kind kind, int entry, const QString& needle) {
  if (needle.isEmpty()) return;
  if (needle.size() == 1)
    bySingle_[kind][needle[0].unicode()].append({entry, needle});
  else
    byPair_[kind][factsPair(needle[0], needle[1])].append({entry, needle});
}

QString bookFactsText(const BookMemory& memory, const QString& plainText, const QStringList& chapterIds,
                      const QString& currentId, int recent) {
  if (plainText.trimmed().isEmpty() || memory.chapters.isEmpty()) return QString();
  return bookFactsText(FactsIndex(memory), memory, plainText, chapterIds, currentId, recent);
}

QString bookFactsText(const FactsIndex& index, const BookMemory& memory, const QString& plainText,
                      const QStringList& chapterIds, const QString& currentId, int recent) {
  if (plainText.trimmed().isEmpty() || memory.chapters.isEmpty()) return QString();

  // One pass over the chapter finds every indexed name, hook and term it contains.
  QSet<int> found[FactsIndex::Kinds];
  const QStringView t(plainText);
  // At each position, single-unit needles match outright, while pair candidates are compared over
  // their whole length unless that entry is already found.
  for (qsizetype i = 0; i < t.size(); ++i) {
    for (int k = 0; k < FactsIndex::Kinds; ++k) {
      const auto single = index.bySingle_[k].constFind(t[i].unicode());
      if (single != index.bySingle_[k].constEnd())
        for (const FactsIndex::Needle& n : *single) found[k].insert(n.entry);
      if (i + 1 >= t.size()) continue;
      const auto pair = index.byPair_[k].constFind(factsPair(t[i], t[i + 1]));
      if (pair == index.byPair_[k].constEnd()) continue;
      for (const FactsIndex::Needle& n : *pair)
        if (!found[k].contains(n.entry) && t.mid(i, n.text.size()) == n.text) found[k].insert(n.entry);
    }
  }
  // Ascending entry numbers, so each section follows the index's order, not the order things occur
  // in the text.
  const auto inOrder = [](const QSet<int>& set) {
    QList<int> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
  };

  QStringList before;
  const qsizetype at = chapterIds.indexOf(currentId);
  // Without the current chapter, the last few chapters stand in, never the whole book.
  const qsizetype end = at >= 0 ? at : chapterIds.size();
  // Example: the current chapter at position 5 with recent 3 gives positions 2 to 4; an unknown
  // currentId among 10 chapters gives 7 to 9. Chapters without a digest are skipped, so fewer
  // lines can appear.
  for (qsizetype i = std::max<qsizetype>(0, end - recent); i < end; ++i) {
    const auto it = memory.chapters.constFind(chapterIds[i]);
    if (it == memory.chapters.constEnd()) continue;
    // Summaries over 90 code points are cut to 90 and an ellipsis added.
    const QString summary =
        text::codePointLength(it->summary) > 90 ? text::leftCodePoints(it->summary, 90) + u'…' : it->summary;
    before << QStringLiteral("《%1》：%2").arg(it->title, summary);
  }

  QStringList people;
  QStringList names;  // the names and aliases of the characters listed
  for (int e : inOrder(found[FactsIndex::Chars])) {
    // Only the characters actually listed, at most kFactsChars, lend their names to the hook
    // search below.
    if (people.size() >= kFactsChars) break;
    const MemCharacter& c = *index.chars_[e];
    names << c.name << c.aliases;
    const QString aka = c.aliases.isEmpty() ? QString() : QStringLiteral("，又称") + c.aliases.join(u'、');
    people << QStringLiteral("%1（%2%3；%4；首见第%5章）")
                  .arg(c.name, c.role.isEmpty() ? QStringLiteral("身份未记") : c.role, aka,
                       stateWord(c.state))
                  .arg(c.firstCh);
  }

  // Hooks whose names overlap the listed characters' (either contains the other), or whose
  // first clause is in the text.
  QSet<int> hookHits = found[FactsIndex::Hooks];
  // Example: the name 张三 reaches a hook whose who is 张三丰, and 张三丰 reaches one whose who is 三丰. A
  // single-character who name matches every listed name containing that character.
  for (const QString& n : names) {
    if (n.isEmpty()) continue;
    for (int h : index.hookWhoSub_.value(n)) hookHits.insert(h);
    for (qsizetype i = 0; i < n.size(); ++i)
      for (qsizetype len = 1; i + len <= n.size(); ++len)
        for (int h : index.hookWho_.value(n.mid(i, len))) hookHits.insert(h);
  }
  QStringList hooks;
  for (int e : inOrder(hookHits)) {
    // The cap applies after sorting, so lower entry numbers win when more hooks match.
    if (hooks.size() >= kFactsForeshadows) break;
    const MemForeshadow& f = *index.hooks_[e];
    const QString who = f.who.isEmpty() ? QString() : QStringLiteral("（涉及") + f.who.join(u'、') + u'）';
    // Every open state other than advanced shows as 已埋设.
    hooks << QStringLiteral("%1%2—第%3章埋，%4")
                 .arg(factsCut(f.content, 60), who)
                 .arg(f.plantCh)
                 .arg(f.state == u"advanced" ? QStringLiteral("已推进") : QStringLiteral("已埋设"));
  }

  QStringList terms;
  for (int e : inOrder(found[FactsIndex::Terms])) {
    if (terms.size() >= kFactsTerms) break;
    terms << index.terms_[e]->term + u'：' + factsCut(index.terms_[e]->meaning, 40);
  }

  // The header is always there, so once the early checks pass the result is never empty, even if
  // every section is.
  QStringList out{QStringLiteral("【书内已知事实（系统从全书整理，可能不全，但写了的就是书里写过的）】")};
  // A section with no lines is left out, heading included.
  const auto add = [&](const char16_t* head, const QStringList& lines) {
    if (lines.isEmpty()) return;
    out << QString::fromUtf16(head) << lines;
  };
  add(u"【前情】", before);
  add(u"【本章涉及的人物，按记忆】", people);
  add(u"【尚未回收的伏笔】", hooks);
  add(u"【术语】", terms);
  return out.join(u'\n');
}

// Unlike deathChapter, only dead entries in stateLog count here. Chapter n is position n−1 in
// chapterIds.
QList<MemIssue> buildIssues(const BookMemory& memory, const QStringList& chapterIds) {
  QList<MemIssue> out;
  for (const MemCharacter& c : memory.chars) {
    int d = 0;
    for (const MemStateEntry& e : c.stateLog)
      if (e.state == u"dead" && e.ch > 0 && (d == 0 || e.ch < d)) d = e.ch;
    if (d == 0) continue;
    // The first later digest listing the exact card name (aliases are not looked at) gives the one
    // issue for this character, filed under the death chapter.
    for (int n = d + 1; n <= chapterIds.size(); ++n) {
      const auto it = memory.chapters.constFind(chapterIds[n - 1]);
      if (it == memory.chapters.constEnd() || !it->chars.contains(c.name)) continue;
      out.append({QStringLiteral("dead:%1:%2").arg(c.name).arg(n), QStringLiteral("死而复出"),
                  QStringLiteral("「%1」在第%2章已是死亡状态，却在第%3章仍有出场").arg(c.name).arg(d).arg(n),
                  QString(), d});
      break;
    }
  }
  for (const MemForeshadow& f : memory.fs) {
    // Example: maxCh 60 and lastCh 20 give 40 idle chapters, which reaches kIdleForeshadow; the
    // issue is filed under the planting chapter.
    if (!f.open() || memory.maxCh - f.lastCh < kIdleForeshadow) continue;
    out.append({QStringLiteral("idle:%1").arg(f.id), QStringLiteral("伏笔久未动"),
                QStringLiteral("伏笔「%1」自第%2章埋下，最后推进在第%3章，已 %4 章未动")
                    .arg(f.content)
                    .arg(f.plantCh)
                    .arg(f.lastCh)
                    .arg(memory.maxCh - f.lastCh),
                QString(), f.plantCh});
  }
  sortIssues(out);
  return out;
}

QString surnameOf(const QString& name) {
  static const QStringList kCompound = {
      QStringLiteral("欧阳"), QStringLiteral("司马"), QStringLiteral("上官"), QStringLiteral("诸葛"),
      QStringLiteral("东方"), QStringLiteral("独孤"), QStringLiteral("南宫"), QStringLiteral("慕容"),
      QStringLiteral("尉迟"), QStringLiteral("长孙"), QStringLiteral("宇文"), QStringLiteral("皇甫"),
      QStringLiteral("夏侯"), QStringLiteral("公孙"), QStringLiteral("令狐"), QStringLiteral("完颜"),
      QStringLiteral("耶律"), QStringLiteral("赫连"), QStringLiteral("澹台"), QStringLiteral("端木"),
      QStringLiteral("百里"), QStringLiteral("钟离"), QStringLiteral("拓跋"), QStringLiteral("呼延"),
      QStringLiteral("万俟")};
  // The compound list is tried first, so 欧阳修 gives 欧阳, not 欧; an empty name or a non-CJK first
  // character gives an empty surname.
  const QString two = name.left(2);
  if (name.size() >= 2 && kCompound.contains(two)) return two;
  if (!name.isEmpty() && isCjk(name[0])) return name.left(1);
  return QString();
}

// A form is reported for a card when it occurs in two or more chapters and in at least two of them
// one of the card's names also occurs.
QList<MemIssue> addressIssues(const BookMemory& memory, const QList<ConChapter>& chapters) {
  static const std::array<QStringView, 21> kSuffixes = {
      u"老爷", u"大人", u"公子", u"小姐", u"姑娘", u"先生", u"夫人", u"掌柜", u"将军", u"王爷", u"郡王",
      u"侯爷", u"相公", u"大爷", u"二爷", u"嬷嬷", u"姨娘", u"兄",   u"哥",   u"爷",   u"郎"};
  // A form already held as any card's name or alias is never searched for, so adding it to the
  // aliases stops the report.
  QSet<QString> known;
  for (const MemCharacter& c : memory.chars) {
    known.insert(c.name);
    for (const QString& a : c.aliases) known.insert(a);
  }
  // Forms to look for, found in one pass over each chapter: at each character that starts a
  // surname, the surname and then the suffixes that start with the next character.
  QHash<QString, int> formIndex;
  QList<QString> forms;
  QHash<QChar, QList<QString>> surnamesByFirst;
  QHash<QChar, QList<QStringView>> suffixesByFirst;
  for (QStringView s : kSuffixes) suffixesByFirst[s[0]].append(s);
  // Cards with the same surname share its forms: 张三 and 张四 both look for 张公子, and each can report
  // it.
  for (const MemCharacter& c : memory.chars) {
    const QString surname = surnameOf(c.name);
    if (surname.isEmpty()) continue;
    QList<QString>& list = surnamesByFirst[surname[0]];
    if (!list.contains(surname)) list.append(surname);
    for (QStringView s : kSuffixes) {
      const QString form = surname + s;
      if (!known.contains(form) && !formIndex.contains(form)) {
        formIndex.insert(form, int(forms.size()));
        forms.append(form);
      }
    }
  }
  // The cards' known names are found in the same pass, so that pairing a form with a card's
  // names needs no further search of the text.
  QList<const MemCharacter*> cards;
  QStringList allNames;
  QList<QList<int>> nameCards;  // name → cards
  QHash<QChar, QList<int>> namesByFirst;
  for (const MemCharacter& c : memory.chars) {
    if (surnameOf(c.name).isEmpty()) continue;
    const int card = int(cards.size());
    cards << &c;
    // Each distinct name gets one slot in allNames; a name held by several cards maps to all of
    // them through nameCards.
    for (const QString& n : QStringList{c.name} + c.aliases) {
      if (n.isEmpty()) continue;
      qsizetype at = allNames.indexOf(n);
      if (at < 0) {
        at = allNames.size();
        allNames << n;
        nameCards.append(QList<int>{});
        namesByFirst[n[0]].append(int(at));
      }
      if (!nameCards[at].contains(card)) nameCards[at].append(card);
    }
  }
  // One flag per UTF-16 unit marks those that begin a surname or name, so most positions cost a
  // single lookup.
  std::vector<bool> interesting(0x10000, false);
  for (auto it = surnamesByFirst.cbegin(); it != surnamesByFirst.cend(); ++it)
    interesting[it.key().unicode()] = true;
  for (auto it = namesByFirst.cbegin(); it != namesByFirst.cend(); ++it)
    interesting[it.key().unicode()] = true;

  QList<QList<int>> hits(forms.size());      // form → chapter indexes
  QList<QList<int>> cardHits(cards.size());  // card → chapters naming it
  for (int ci = 0; ci < chapters.size(); ++ci) {
    const QStringView t = chapters[ci].text;
    for (qsizetype i = 0; i < t.size(); ++i) {
      if (!interesting[t[i].unicode()]) continue;
      if (const auto nm = namesByFirst.constFind(t[i]); nm != namesByFirst.constEnd()) {
        for (int n : *nm) {
          if (t.mid(i, allNames[n].size()) != allNames[n]) continue;
          for (int card : nameCards[n]) {
            // Chapters are scanned in order, so checking the last entry keeps each list ascending
            // and without repeats, which the shared-chapter count below relies on.
            QList<int>& h = cardHits[card];
            if (h.isEmpty() || h.last() != ci) h.append(ci);
          }
        }
      }
      const auto sn = surnamesByFirst.constFind(t[i]);
      if (sn == surnamesByFirst.constEnd()) continue;
      for (const QString& surname : *sn) {
        if (t.mid(i, surname.size()) != surname) continue;
        const qsizetype j = i + surname.size();
        // A surname at the very end of the text has no suffix to test.
        if (j >= t.size()) continue;
        const auto sf = suffixesByFirst.constFind(t[j]);
        if (sf == suffixesByFirst.constEnd()) continue;
        for (QStringView suffix : *sf) {
          if (t.mid(j, suffix.size()) != suffix) continue;
          // Known names were never added to formIndex, so matches of them end here.
          const auto fi = formIndex.constFind(surname + suffix);
          if (fi == formIndex.constEnd()) continue;
          QList<int>& h = hits[*fi];
          if (h.isEmpty() || h.last() != ci) h.append(ci);
        }
      }
    }
  }
  QList<MemIssue> out;
  for (int card = 0; card < cards.size(); ++card) {
    const MemCharacter& c = *cards[card];
    const QString surname = surnameOf(c.name);
    QStringList names{c.name};
    names << c.aliases;
    for (QStringView s : kSuffixes) {
      const auto fi = formIndex.constFind(surname + s);
      // A form seen in fewer than two chapters is never reported.
      if (fi == formIndex.constEnd() || hits[*fi].size() < 2) continue;
      // Both lists are in chapter order: count the chapters they share.
      const QList<int>& a = hits[*fi];
      const QList<int>& b = cardHits[card];
      int withName = 0;
      // Two-pointer walk over ascending lists. Example: the form in chapters {1,4,7} and the names
      // in {0,4,7,9} share 2.
      for (qsizetype x = 0, y = 0; x < a.size() && y < b.size();) {
        if (a[x] == b[y]) {
          ++withName;
          ++x;
          ++y;
        } else if (a[x] < b[y]) {
          ++x;
        } else {
          ++y;
        }
      }
      if (withName < 2) continue;
      const QString& form = forms[*fi];
      // The chapter and count shown are the form's own: its first chapter and the number of
      // chapters containing it, not just the shared ones.
      const int first = chapters[a.first()].number;
      out.append({QStringLiteral("form:%1:%2").arg(form).arg(first), QStringLiteral("称谓突变"),
                  QStringLiteral("「%1」在第%2章起还被叫「%3」，共 %4 章，别名表里没有这个叫法")
                      .arg(c.name)
                      .arg(first)
                      .arg(form)
                      .arg(a.size()),
                  QStringLiteral("已知写法：%1。若是同一人，把「%2」加进别名；若指别人，点「不是问题」。")
                      .arg(names.join(u'、'), form),
                  first});
    }
  }
  return out;
}

QList<MemIssue> consistencyIssues(const BookMemory& memory, const QList<ConChapter>& chapters,
                                  const QStringList& ignored) {
  QList<MemIssue> out;
  for (const MemCharacter& c : memory.chars) {
    const int d = deathChapter(c);
    // 0 from deathChapter means the character was never marked dead.
    if (d <= 0) continue;
    // Names under two code points are not searched for, and a name repeated among the aliases is
    // kept once.
    QStringList names;
    for (const QString& n : QStringList{c.name} + c.aliases)
      if (text::codePointLength(n) >= 2 && !names.contains(n)) names << n;
    bool done = false;
    // Chapters are taken in list order and compared by number; the first one after the death whose
    // text holds any name gives this character's single issue, filed under that chapter.
    for (const ConChapter& ch : chapters) {
      if (done) break;
      if (ch.number <= d) continue;
      for (const QString& n : names) {
        if (!ch.text.contains(n)) continue;
        out.append({QStringLiteral("dead:%1:%2").arg(c.name).arg(ch.number), QStringLiteral("死而复出"),
                    QStringLiteral("「%1」在第%2章已是死亡状态，第%3章正文里又出现了「%4」")
                        .arg(c.name)
                        .arg(d)
                        .arg(ch.number)
                        .arg(n),
                    QStringLiteral("若是回忆、追述或别人提到，点「不是问题」；若是复活，记得改人物状态。"),
                    ch.number});
        done = true;
        break;
      }
    }
  }
  // Form issues are added before the ignore, sort and cap steps, so those apply to them as well.
  out << addressIssues(memory, chapters);

  std::optional<StoryDate> last;
  const ConChapter* lastCh = nullptr;
  for (const ConChapter& ch : chapters) {
    const std::optional<StoryDate> date = readStoryTime(ch.storyTime);
    // A chapter whose story time cannot be read is skipped and leaves the last dated chapter as
    // the reference.
    if (!date) continue;
    // Dates in different eras are never compared; the issue is filed under the earlier, previous
    // chapter.
    if (last && lastCh && last->era == date->era && compareStoryDates(*date, *last) < 0)
      out.append({QStringLiteral("time:%1").arg(ch.number), QStringLiteral("时间倒流"),
                  QStringLiteral("第%1章标「%2」，比前面第%3章的「%4」还早，时间往回走了")
                      .arg(ch.number)
                      .arg(ch.storyTime)
                      .arg(lastCh->number)
                      .arg(lastCh->storyTime),
                  QStringLiteral("若这两章本来就是倒叙或并行发生，点「不是问题」；否则调一个故事时间。"),
                  lastCh->number});
    // The reference moves on even after a backward step, so times 3, 5, 4, 6 give one issue (4
    // after 5), not two.
    last = date;
    lastCh = &ch;
  }

  // Ignored ids must match exactly.
  out.erase(std::remove_if(out.begin(), out.end(), [&](const MemIssue& i) { return ignored.contains(i.id); }),
            out.end());
  sortIssues(out);
  // The cap follows the sort, so the issues kept belong to the earliest chapters.
  if (out.size() > kMaxIssues) out.resize(kMaxIssues);
  return out;
}

QString checkDoneText(int chapters, qint64 ms) {
  return QStringLiteral("查了 %1 章，%2 ms").arg(chapters).arg(ms);
}

QString buildResultText(int done, const BookMemory& memory, int issues, bool stopped) {
  int open = 0;
  // Only open foreshadows are counted, while the card count includes every card.
  for (const MemForeshadow& f : memory.fs)
    if (f.open()) ++open;
  QString s = QStringLiteral("完成 %1 章，人物卡 %2 张，未回收伏笔 %3 条，待核 %4 处")
                  .arg(done)
                  .arg(memory.chars.size())
                  .arg(open)
                  .arg(issues);
  if (stopped) s += QStringLiteral("（你按了停止，已完成的部分已保存）");
  return s;
}

}  // namespace penvale::continuity
