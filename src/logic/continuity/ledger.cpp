/*
 * Builds the continuity ledger from confirmed chapter receipts and derives from it the texts and
 * checks the director and health use. A Ledger takes the receipts keyed by chapter id plus the
 * book's chapter order. It keeps only confirmed receipts, in that order, with each one's position
 * and the first position at which each non-pending known fact appears. ledgerText, knowledgeText
 * and deadFromLedger read the receipts before a given chapter, and continuityIssues runs four
 * checks over the same range. healthAfterRun, healthIgnoring and shownIssues store, mute and read
 * those issues in a health JSON object.
 */
#include "logic/continuity/ledger.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "core/text.h"

namespace penvale::continuity {

namespace {

// The ledger text reads at most this many of the latest confirmed receipts: a character or
// item untouched for 200 chapters is no longer what the next chapter must carry.
constexpr int kLedgerWindow = 200;

// Words that, when found in an item line's note or quote, mark a change of hands, so a gain by a
// new holder is not flagged as a holder conflict.
const char* const kLedgerTransferWords[] = {"抢", "夺", "取", "还", "接", "借",   "搜", "偷", "赎",
                                            "换", "递", "交", "卖", "赠", "没收", "缴", "拾", "捡"};

// Turns an item line into where the item stands now; a blank holder falls back to a placeholder
// label, except for a loss, which then omits the holder clause entirely.
QString ledgerWhere(const ItemLine& l) {
  const QString holder = l.holder.isEmpty() ? QStringLiteral("未记") : l.holder;
  switch (l.action) {
    case ItemAction::Gain:
    case ItemAction::Move:
      return QStringLiteral("现在在%1手里").arg(holder);
    case ItemAction::Lose:
      return l.holder.isEmpty() ? QStringLiteral("已失去")
                                : QStringLiteral("已失去，不在%1手里").arg(l.holder);
    case ItemAction::Keep:
      return QStringLiteral("未变，仍在%1手里").arg(holder);
    case ItemAction::Use:
      break;
  }
  // Use, and any action value the switch does not return for, ends here.
  return QStringLiteral("已用掉");
}

// Empty notes add nothing, so lines without a note carry no empty brackets.
QString ledgerBracketNote(const QString& note) { return note.isEmpty() ? QString() : u'（' + note + u'）'; }

QString ledgerKnowLine(const QString& name, const QString& fact) {
  return QStringLiteral("- ") + (name.isEmpty() ? QStringLiteral("（未记名字）") : name) + u'：' + fact;
}

bool ledgerHasTransferWord(const ItemLine& l) {
  const QString text = l.note + l.quote;
  for (const char* w : kLedgerTransferWords)
    if (text.contains(QString::fromUtf8(w))) return true;
  return false;
}

// This key is what healthIgnoring stores, so an issue stays muted only while its code, chapter id
// and subject all stay the same.
QString ledgerIssueKey(const QString& code, const QString& chapterId, const QString& subject) {
  return code + u':' + chapterId + u':' + subject;
}

// warn selects level "warn", otherwise "info"; chapterNo is the entry's position plus one, and the
// key uses keySubject, which callers normalise with bareText, rather than the displayed subject.
ContinuityIssue ledgerMakeIssue(const char* code, bool warn, const Ledger::Entry& e, const QString& subject,
                                const QString& message, const QString& detail, const QString& keySubject) {
  const QString c = QString::fromLatin1(code);
  return ContinuityIssue{c,
                         warn ? QStringLiteral("warn") : QStringLiteral("info"),
                         e.receipt.chapterId,
                         e.pos + 1,
                         subject,
                         message,
                         detail,
                         ledgerIssueKey(c, e.receipt.chapterId, keySubject)};
}

}  // namespace

// readStoryTime's result is returned as is unless it parsed a date whose day is 0; only then is a
// day looked for right after the first 月 in the text.
std::optional<StoryDate> receiptDate(const QString& time) {
  std::optional<StoryDate> d = readStoryTime(time);
  if (!d || d->day != 0) return d;
  // The alternatives are 廿 with one digit, 初 with one digit up to 十, or a bare numeral of up to
  // three Chinese digits or two Arabic digits, followed by 日, 号, whitespace, a comma, a full stop
  // or the end.
  static const QRegularExpression kDayAfterMonth(
      QStringLiteral("^\\s*(?:廿([一二三四五六七八九])|初([一二三四五六七八九十])|([一二三四五六七八九十廿卅]"
                     "{1,3}|[0-9]{1,2})"
                     "(?=日|号|\\s|，|。|,|$))"));
  // No 月 in the text, or no day pattern right after it, leaves the parsed date unchanged.
  const qsizetype month = time.indexOf(u'月');
  if (month < 0) return d;
  const QRegularExpressionMatch m = kDayAfterMonth.match(QStringView(time).mid(month + 1));
  if (!m.hasMatch()) return d;
  std::optional<int> day;
  if (m.hasCaptured(1)) {
    const std::optional<int> x = smallChineseNumeral(m.capturedView(1));
    // The 廿 form adds 20 to the numeral after it; a numeral that cannot be read leaves the day
    // empty.
    if (x) day = 20 + *x;
  } else if (m.hasCaptured(2)) {
    day = smallChineseNumeral(m.capturedView(2));
  } else {
    bool digits = false;
    const int n = m.capturedView(3).toInt(&digits);
    // Arabic digits are read with toInt; anything else goes to smallChineseNumeral.
    day = digits ? std::optional<int>(n) : smallChineseNumeral(m.capturedView(3));
  }
  // Days outside 1 to 31, such as 45, are dropped and the date keeps day 0.
  if (day && *day >= 1 && *day <= 31) d->day = *day;
  return d;
}

// Name and fact are compared in their bareText forms, and the 0x1F separator keeps a name ending
// and a fact beginning from running together into the same key.
QString knowKey(const QString& name, const QString& fact) {
  return bareText(name) + u'\x1f' + bareText(fact);
}

// Every chapter in order gets a position even without a receipt; confirmed_ is filled while
// walking the order, so it stays sorted by position, which countBefore's binary search relies on.
Ledger::Ledger(const QHash<QString, Receipt>& entries, const QStringList& order) : order_(order) {
  pos_.reserve(order.size());
  for (int i = 0; i < order.size(); ++i) {
    pos_.insert(order[i], i);
    const auto it = entries.constFind(order[i]);
    if (it == entries.constEnd() || !it->confirmed()) continue;
    confirmed_.append(Entry{i, *it});
    for (const KnowLine& k : it->knows) {
      if (k.pending) continue;
      const QString key = knowKey(k.name, k.fact);
      // Only the first position is kept, so "learnt before position p" is answered by one lookup.
      if (!firstKnown_.contains(key)) firstKnown_.insert(key, i);
    }
  }
}

QHash<QString, Receipt> Ledger::entriesOf(const QJsonObject& state) {
  QHash<QString, Receipt> out;
  const QJsonObject entries = state.value(u"ledgers"_qs).toObject().value(u"entries"_qs).toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    Receipt r = receiptFromJson(it.value());
    // The map key overrides any chapter id stored inside the receipt JSON.
    r.chapterId = it.key();  // the entry's key is the chapter it belongs to
    out.insert(it.key(), r);
  }
  return out;
}

// Counts confirmed receipts placed before the chapter; an empty or unknown id counts all of them.
// E.g. confirmed positions 0, 2, 5 with the current chapter at 5 give 2.
int Ledger::countBefore(const QString& currentId) const {
  const int p = currentId.isEmpty() ? -1 : positionOf(currentId);
  if (p < 0) return int(confirmed_.size());
  const auto it = std::lower_bound(confirmed_.cbegin(), confirmed_.cend(), p,
                                   [](const Entry& e, int pos) { return e.pos < pos; });
  return int(it - confirmed_.cbegin());
}

// Builds the state ledger prompt from the receipts before the chapter, each section capped by its
// kLedger* limit and the walk by kLedgerWindow; returns an empty string when no section gets a
// line.
QString ledgerText(const Ledger& ledger, const QString& currentId) {
  const int n = ledger.countBefore(currentId);
  const QList<Ledger::Entry>& all = ledger.confirmed();
  QStringList times, chars, items, secrets, promises;
  QSet<QString> seenChars, seenItems, seenSecrets, seenPromises;
  auto full = [&] {
    return times.size() >= kLedgerTimeLines && chars.size() >= kLedgerCharacters &&
           items.size() >= kLedgerItems && secrets.size() >= kLedgerSecrets &&
           promises.size() >= kLedgerPromises;
  };
  // Walked from the latest receipt back, so the first record of a name is its latest.
  for (int i = n - 1; i >= 0 && i >= n - kLedgerWindow && !full(); --i) {
    const Receipt& r = all[i].receipt;
    // Each receipt with a time or a place adds one line, labelled with its chapter number.
    if (times.size() < kLedgerTimeLines && (!r.time.isEmpty() || !r.place.isEmpty())) {
      QStringList parts{QStringLiteral("第%1章").arg(all[i].pos + 1)};
      if (!r.time.isEmpty()) parts << QStringLiteral("时间：") + r.time;
      if (!r.place.isEmpty()) parts << QStringLiteral("地点：") + r.place;
      times << parts.join(u'｜');
    }
    // Lines within a receipt are walked backwards too, so when a name appears twice in one receipt
    // the later line wins; names are compared as written, without bareText.
    for (auto c = r.chars.crbegin(); c != r.chars.crend(); ++c) {
      if (chars.size() >= kLedgerCharacters) break;
      if (seenChars.contains(c->name)) continue;
      seenChars.insert(c->name);
      chars << c->name + u'=' + stateLabel(c->state) + ledgerBracketNote(c->note);
    }
    for (auto t = r.items.crbegin(); t != r.items.crend(); ++t) {
      if (items.size() >= kLedgerItems) break;
      if (seenItems.contains(t->name)) continue;
      seenItems.insert(t->name);
      items << t->name + u'｜' + itemActionLabel(t->action) + u'：' + ledgerWhere(*t) +
                   ledgerBracketNote(t->note);
    }
    // Secrets and foreshadows are deduplicated on the whole rendered line, so the same text with
    // different knowers or a different action appears again.
    for (auto s = r.secrets.crbegin(); s != r.secrets.crend() && secrets.size() < kLedgerSecrets; ++s) {
      if (s->pending) continue;
      const QString line = QStringLiteral("秘密：") + s->text + u'（' +
                           (s->knowers.isEmpty() ? QStringLiteral("知情人未记") : s->knowers + u"知道") +
                           u'）';
      if (seenSecrets.contains(line)) continue;
      seenSecrets.insert(line);
      secrets << line;
    }
    for (auto f = r.foreshadows.crbegin(); f != r.foreshadows.crend() && promises.size() < kLedgerPromises;
         ++f) {
      if (f->pending) continue;
      const QString line =
          QStringLiteral("伏笔：") + f->content + u'（' + promiseActionLabel(f->action) + u'）';
      if (seenPromises.contains(line)) continue;
      seenPromises.insert(line);
      promises << line;
    }
  }
  if (times.isEmpty() && chars.isEmpty() && items.isEmpty() && secrets.isEmpty() && promises.isEmpty())
    return {};
  QStringList out{QStringLiteral("【章后状态账本（已确认，必须承接）】")};
  // Times, secrets and promises were gathered newest first and are flipped to read oldest first;
  // characters and items stay newest first.
  std::reverse(times.begin(), times.end());
  out << times;
  if (!chars.isEmpty()) out << QStringLiteral("人物现状：") + chars.join(u'；');
  if (!items.isEmpty()) out << QStringLiteral("物品现状：") + items.join(u'；');
  std::reverse(secrets.begin(), secrets.end());
  std::reverse(promises.begin(), promises.end());
  out << secrets << promises;
  return out.join(u'\n');
}

KnowledgeLists knowledgeLists(const Ledger& ledger, const QString& currentId) {
  const int n = ledger.countBefore(currentId);
  const QList<Ledger::Entry>& all = ledger.confirmed();
  // A chapter without a position gets no boundary, so any chapter in the ledger that learnt a fact
  // excludes its unknown line.
  const int boundary =
      currentId.isEmpty() || ledger.positionOf(currentId) < 0 ? INT_MAX : ledger.positionOf(currentId);
  KnowledgeLists out;
  QSet<QString> seenKnown, seenUnknown;
  // From the latest back; an unknown counts only when nobody learnt it anywhere before the
  // current chapter, which the ledger's index answers without a second walk.
  for (int i = n - 1; i >= 0; --i) {
    // Stops early only when both lists are full; otherwise every receipt before the chapter is
    // read, with no window.
    if (out.known.size() >= kKnowledgeLines && out.unknown.size() >= kKnowledgeLines) break;
    const Receipt& r = all[i].receipt;
    for (auto k = r.knows.crbegin(); k != r.knows.crend() && out.known.size() < kKnowledgeLines; ++k) {
      if (k->pending) continue;
      const QString key = knowKey(k->name, k->fact);
      if (seenKnown.contains(key)) continue;
      seenKnown.insert(key);
      out.known << *k;
    }
    for (auto u = r.unknows.crbegin(); u != r.unknows.crend() && out.unknown.size() < kKnowledgeLines; ++u) {
      const QString key = knowKey(u->name, u->fact);
      // firstKnownAt covers every confirmed receipt: a fact first learnt at position 3 never shows
      // as unknown for a chapter at position 8, but still does for one at position 2.
      if (seenUnknown.contains(key) || ledger.firstKnownAt(key) < boundary) continue;
      seenUnknown.insert(key);
      out.unknown << *u;
    }
  }
  // Both lists were gathered newest first and are returned oldest first.
  std::reverse(out.known.begin(), out.known.end());
  std::reverse(out.unknown.begin(), out.unknown.end());
  return out;
}

QString knowledgeText(const Ledger& ledger, const QString& currentId) {
  const KnowledgeLists k = knowledgeLists(ledger, currentId);
  if (k.known.isEmpty() && k.unknown.isEmpty()) return {};
  QStringList out{QStringLiteral("【知情边界（已确认，必须遵守）】")};
  if (!k.known.isEmpty()) {
    out << QStringLiteral("已经知道：");
    for (const KnowLine& l : k.known) out << ledgerKnowLine(l.name, l.fact);
  }
  if (!k.unknown.isEmpty()) {
    out << QStringLiteral("仍然不知道（不许让他们按“已经知道”的方式说、做、推断）：");
    for (const UnknowLine& l : k.unknown) out << ledgerKnowLine(l.name, l.fact);
  }
  return out.join(u'\n');
}

// Replays the receipts before the chapter in order: a dead state adds the name once and a later
// alive state removes it, so a revived character drops out. Names under two characters after
// bareText are skipped.
QStringList deadFromLedger(const Ledger& ledger, const QString& currentId) {
  const int n = ledger.countBefore(currentId);
  QStringList dead;
  for (int i = 0; i < n; ++i) {
    for (const CharLine& c : ledger.confirmed()[i].receipt.chars) {
      if (bareText(c.name).size() < 2) continue;
      if (c.state == CharState::Dead && !dead.contains(c.name)) dead << c.name;
      if (c.state == CharState::Alive) dead.removeAll(c.name);
    }
  }
  return dead;
}

// Matches bareText forms of the text and each name; names under two characters after bareText are
// never reported.
QStringList deadNamesIn(const QString& text, const QStringList& dead) {
  const QString bare = bareText(text);
  QStringList out;
  for (const QString& name : dead) {
    const QString n = bareText(name);
    if (n.size() >= 2 && bare.contains(n)) out << name;
  }
  return out;
}

// Unknown codes fall back to a generic label.
QString issueLabel(const QString& code) {
  if (code == QLatin1String("time-regress")) return QStringLiteral("时间倒流");
  if (code == QLatin1String("holder-conflict")) return QStringLiteral("物品归属冲突");
  if (code == QLatin1String("knows-conflict")) return QStringLiteral("知情边界矛盾");
  if (code == QLatin1String("promise-idle")) return QStringLiteral("伏笔悬置");
  return QStringLiteral("冲突");
}

QJsonObject issueToJson(const ContinuityIssue& i) {
  return QJsonObject{{u"code"_qs, i.code},           {u"level"_qs, i.level},
                     {u"chapterId"_qs, i.chapterId}, {u"chapterNo"_qs, i.chapterNo},
                     {u"subject"_qs, i.subject},     {u"message"_qs, i.message},
                     {u"detail"_qs, i.detail},       {u"key"_qs, i.key}};
}

// Any level other than "info", including a missing one, reads as "warn".
ContinuityIssue issueFromJson(const QJsonObject& o) {
  return ContinuityIssue{o.value(u"code"_qs).toString(),
                         o.value(u"level"_qs).toString() == u"info" ? u"info"_qs : u"warn"_qs,
                         o.value(u"chapterId"_qs).toString(),
                         o.value(u"chapterNo"_qs).toInt(),
                         o.value(u"subject"_qs).toString(),
                         o.value(u"message"_qs).toString(),
                         o.value(u"detail"_qs).toString(),
                         o.value(u"key"_qs).toString()};
}

ContinuityReport continuityIssues(const Ledger& ledger, const QString& currentId, const QString& pace,
                                  qint64 now) {
  ContinuityReport report;
  report.at = now;
  const int current = currentId.isEmpty() ? -1 : ledger.positionOf(currentId);
  // With no position the current index is the chapter count, so foreshadow ages are measured from
  // the end of the book.
  report.currentIdx = current < 0 ? int(ledger.order().size()) : current;
  const int n = ledger.countBefore(currentId);
  const QList<Ledger::Entry>& all = ledger.confirmed();
  QList<ContinuityIssue>& issues = report.issues;

  // 1. Time going backwards, between neighbouring dated receipts of the same era.
  const Ledger::Entry* prev = nullptr;
  StoryDate prevDate;
  // Undated receipts are skipped; a change of era skips the comparison but the receipt still
  // becomes the new reference.
  for (int i = 0; i < n; ++i) {
    const std::optional<StoryDate> d = receiptDate(all[i].receipt.time);
    if (!d) continue;
    if (prev && prevDate.era == d->era && compareStoryDates(*d, prevDate) < 0) {
      const Receipt& b = all[i].receipt;
      issues << ledgerMakeIssue(
          "time-regress", true, all[i], b.time,
          QStringLiteral("第 %1 章记「%2」，比第 %3 章的「%4」还早，时间往回走了")
              .arg(all[i].pos + 1)
              .arg(b.time)
              .arg(prev->pos + 1)
              .arg(prev->receipt.time),
          QStringLiteral("若是倒叙或双线并行，把这一章的时间写清是“回忆/同时”；否则改一处时间。"),
          bareText(b.time));
    }
    prev = &all[i];
    prevDate = *d;
  }

  // 2. An item gained while the ledger still has it in other hands.
  struct Held {
    QString holder;
    int pos = 0;
  };
  // Latest recorded holder per bare item name; a lose or use line removes it, so a gain after a
  // loss is never a conflict.
  QHash<QString, Held> held;
  for (int i = 0; i < n; ++i) {
    for (const ItemLine& l : all[i].receipt.items) {
      const QString item = bareText(l.name);
      if (l.action == ItemAction::Lose || l.action == ItemAction::Use) {
        held.remove(item);
        continue;
      }
      const auto h = held.constFind(item);
      // A conflict needs a gain naming a holder, a recorded holder that differs after bareText,
      // and no transfer word; move and keep lines only update the holder.
      if (l.action == ItemAction::Gain && !l.holder.isEmpty() && h != held.constEnd() &&
          bareText(h->holder) != bareText(l.holder) && !ledgerHasTransferWord(l)) {
        issues << ledgerMakeIssue(
            "holder-conflict", true, all[i], l.name,
            QStringLiteral("「%1」第 %2 章还记在 %3 手里，第 %4 章又记 %5 得到，中间没人记它离开 %3")
                .arg(l.name)
                .arg(h->pos + 1)
                .arg(h->holder)
                .arg(all[i].pos + 1)
                .arg(l.holder),
            QStringLiteral("补一条转手（被抢、被还、被偷都能算），或把这一条改成 move。"), item);
      }
      // Every line that names a holder, the flagged gain included, becomes the new holder.
      if (!l.holder.isEmpty()) held.insert(item, Held{l.holder, all[i].pos});
    }
  }

  // 3. Knowledge: "does not know yet" after "knows".
  QHash<QString, int> known;  // key → position of the first chapter where it was learnt
  const QString knowsDetail = QStringLiteral("两处留一处：确实忘了就删“知道”，确实还没听到就删前一条。");
  for (int i = 0; i < n; ++i) {
    const Receipt& r = all[i].receipt;
    // This receipt's own known facts, so a knows and an unknows of one fact in the same receipt
    // get the same-chapter message rather than the cross-chapter one.
    QSet<QString> here;
    for (const KnowLine& k : r.knows)
      if (!k.pending) here.insert(knowKey(k.name, k.fact));
    for (const UnknowLine& u : r.unknows) {
      const QString key = knowKey(u.name, u.fact);
      // The ignore key uses the bare name and the first 24 code points of the bare fact.
      const QString keySubject = bareText(u.name) + u'：' + text::leftCodePoints(bareText(u.fact), 24);
      if (here.contains(key)) {
        issues << ledgerMakeIssue("knows-conflict", true, all[i], u.name,
                                  QStringLiteral("第 %1 章同一件事既记「%2 知道了」又记「他还不知道」")
                                      .arg(all[i].pos + 1)
                                      .arg(u.name),
                                  knowsDetail, keySubject);
      } else if (known.contains(key)) {
        issues << ledgerMakeIssue("knows-conflict", true, all[i], u.name,
                                  QStringLiteral("%1 在第 %2 章已经知道了「%3」，第 %4 章又记成“还不知道”")
                                      .arg(u.name)
                                      .arg(known.value(key) + 1)
                                      .arg(text::leftCodePoints(u.fact, 18))
                                      .arg(all[i].pos + 1),
                                  knowsDetail, keySubject);
      }
    }
    // Known facts are recorded only after the unknows are checked, so a pair within one receipt is
    // caught by the here test alone.
    for (const QString& key : here)
      if (!known.contains(key)) known.insert(key, all[i].pos);
  }

  // 4. Foreshadows left idle past the pace's thresholds.
  int infoAt = 40, warnAt = 108;
  if (pace == QLatin1String("light")) {
    infoAt = 20;
    warnAt = 54;
  } else if (pace == QLatin1String("fine")) {
    infoAt = 60;
    warnAt = 156;
  }
  struct Mention {
    QString content;
    int entry = 0;
  };
  QHash<QString, Mention> open;
  // Each non-payoff mention opens or refreshes the foreshadow with its latest entry, and a payoff
  // closes it; only those still open at the end are checked.
  for (int i = 0; i < n; ++i) {
    for (const PromiseLine& f : all[i].receipt.foreshadows) {
      if (f.pending) continue;
      const QString key = bareText(f.content);
      if (f.action == PromiseAction::Payoff)
        open.remove(key);
      else
        open.insert(key, Mention{f.content, i});
    }
  }
  // Sorted by entry, then content, so the issue order does not depend on hash order.
  QList<Mention> idle = open.values();
  std::sort(idle.begin(), idle.end(), [&all](const Mention& a, const Mention& b) {
    return a.entry != b.entry ? a.entry < b.entry : a.content < b.content;
  });
  for (const Mention& m : idle) {
    const Ledger::Entry& e = all[m.entry];
    // Chapters between the mention and the current one: a mention at position 10 with currentIdx
    // 60 gives 49, an info under the default pace.
    const int age = report.currentIdx - e.pos - 1;
    const QString content = text::leftCodePoints(m.content, 24);
    if (age >= warnAt) {
      issues << ledgerMakeIssue(
          "promise-idle", true, e, m.content,
          QStringLiteral("伏笔「%1」在第 %2 章埋下后 %3 章没动").arg(content).arg(e.pos + 1).arg(age),
          QStringLiteral("再不收读者就忘了：这一卷结束前给它一次推进或回收。"), bareText(content));
    } else if (age >= infoAt) {
      issues << ledgerMakeIssue(
          "promise-idle", false, e, m.content,
          QStringLiteral("伏笔「%1」悬了 %2 章，该安排一次复现或回收").arg(content).arg(age),
          QStringLiteral("不用这一章就收，让它在对话或环境里出现一次也算推进。"), bareText(content));
    }
  }

  // Warnings come first, then lower chapter numbers; the stable sort keeps check order among ties.
  std::stable_sort(issues.begin(), issues.end(), [](const ContinuityIssue& a, const ContinuityIssue& b) {
    const bool aw = a.level == u"warn", bw = b.level == u"warn";
    if (aw != bw) return aw;
    return a.chapterNo < b.chapterNo;
  });
  return report;
}

// Replaces the issues and time, appends a run summary with idx and the warn and info counts, and
// trims runs and ignored keys to their maxima by dropping the oldest.
QJsonObject healthAfterRun(const QJsonObject& health, const ContinuityReport& report, int idx) {
  QJsonObject h = health;
  QJsonArray issues;
  int warn = 0, info = 0;
  for (const ContinuityIssue& i : report.issues) {
    issues.append(issueToJson(i));
    (i.level == u"warn" ? warn : info) += 1;
  }
  h.insert(u"at"_qs, double(report.at));
  h.insert(u"issues"_qs, issues);
  QJsonArray runs = h.value(u"runs"_qs).toArray();
  runs.append(
      QJsonObject{{u"at"_qs, double(report.at)}, {u"idx"_qs, idx}, {u"warn"_qs, warn}, {u"info"_qs, info}});
  while (runs.size() > kHealthRunsMax) runs.removeFirst();
  h.insert(u"runs"_qs, runs);
  QJsonArray ignored = h.value(u"ignored"_qs).toArray();
  while (ignored.size() > kHealthIgnoredMax) ignored.removeFirst();
  h.insert(u"ignored"_qs, ignored);
  return h;
}

// An empty key or one already ignored leaves the list as it was, apart from trimming.
QJsonObject healthIgnoring(const QJsonObject& health, const QString& key) {
  QJsonObject h = health;
  QJsonArray ignored = h.value(u"ignored"_qs).toArray();
  if (!key.isEmpty() && !ignored.contains(key)) ignored.append(key);
  while (ignored.size() > kHealthIgnoredMax) ignored.removeFirst();
  h.insert(u"ignored"_qs, ignored);
  return h;
}

// Keeps the stored order, skips ignored keys and stops at kShownIssuesMax.
QList<ContinuityIssue> shownIssues(const QJsonObject& health) {
  QSet<QString> ignored;
  for (const QJsonValue& k : health.value(u"ignored"_qs).toArray()) ignored.insert(k.toString());
  QList<ContinuityIssue> out;
  for (const QJsonValue& v : health.value(u"issues"_qs).toArray()) {
    const ContinuityIssue i = issueFromJson(v.toObject());
    if (ignored.contains(i.key)) continue;
    out << i;
    if (out.size() >= kShownIssuesMax) break;
  }
  return out;
}

}  // namespace penvale::continuity
