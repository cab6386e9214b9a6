/*
 * Turns the book memory into new entries for the work's foreshadow list and character cards.
 * workbenchCandidates skips dropped foreshadows and any title the work already has. It derives
 * each foreshadow's status, note and quote anchors from the chapter texts, and it cleans the
 * character aliases. writeWorkbench then saves the entries the caller picked with fresh ids, order
 * numbers and times, counting successes and failures, and workbenchResultText phrases the outcome.
 */
#include "logic/continuity/memory_workbench.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "core/ids.h"
#include "core/text.h"
#include "store/assetstore.h"
#include "store/foreshadowstore.h"

namespace penvale::continuity {

namespace {

QString benchTitle(const QString& content) {
  // The cut is made in code points, so surrogate pairs stay whole. Two contents that share their
  // first 46 code points get the same title, and the second one counts as a duplicate.
  return text::codePointLength(content) > 46 ? text::leftCodePoints(content, 46) + u'…' : content;
}

std::optional<TextAnchor> benchAnchor(const QString& content, int ch,
                                      const QList<WorkbenchChapter>& chapters) {
  // ch is 1-based; 0 or any number beyond the list gives no anchor.
  if (ch < 1 || ch > chapters.size()) return std::nullopt;
  // The content is split at punctuation and white space. The longest clause of at least 5 code
  // points that appears verbatim in the chapter text becomes the quote, and on equal length the
  // earlier clause wins.
  static const QRegularExpression kClause(QStringLiteral("[，。、；;,.！？!?：:\\s“”\"]+"));
  QString best;
  for (const QString& clause : content.split(kClause, Qt::SkipEmptyParts))
    if (text::codePointLength(clause) >= 5 && clause.size() > best.size() &&
        chapters[ch - 1].plainText.contains(clause))
      best = clause;
  if (best.isEmpty()) return std::nullopt;
  TextAnchor a;
  a.chapterId = chapters[ch - 1].id;
  a.quote = best;
  return a;
}

QString benchStateWord(const QString& state) {
  if (state == u"alive") return QStringLiteral("在世");
  if (state == u"hurt") return QStringLiteral("受伤");
  if (state == u"missing") return QStringLiteral("失踪");
  if (state == u"dead") return QStringLiteral("已死");
  return QStringLiteral("不明");
}

QString benchId(const QString& prefix, qint64 nowMs) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  QString id = prefix + ids::base36(nowMs);
  // Two ids made in the same millisecond differ only in these three random characters.
  for (int i = 0; i < 3; ++i) id += QLatin1Char(kDigits[QRandomGenerator::global()->bounded(36)]);
  return id;
}

}  // namespace

WorkbenchCandidates workbenchCandidates(const BookMemory& memory, const QString& workId,
                                        const QList<bible::Foreshadow>& existingFs,
                                        const QList<bible::Asset>& existingAssets,
                                        const QList<WorkbenchChapter>& chapters) {
  WorkbenchCandidates out;
  QSet<QString> fsTitles, charTitles;
  // Each new candidate's title is added to these sets too, so repeats within the memory also count
  // as duplicates.
  for (const bible::Foreshadow& f : existingFs) fsTitles.insert(f.title);
  for (const bible::Asset& a : existingAssets)
    if (a.kind == bible::AssetKind::Character) charTitles.insert(a.title);

  QList<const MemForeshadow*> fs;
  for (const MemForeshadow& f : memory.fs) fs << &f;
  // The sort is stable, so foreshadows planted in the same chapter keep their memory order.
  std::stable_sort(fs.begin(), fs.end(),
                   [](const MemForeshadow* a, const MemForeshadow* b) { return a->plantCh < b->plantCh; });
  for (const MemForeshadow* f : fs) {
    if (f->state == u"dropped") continue;
    const QString title = benchTitle(f->content);
    if (fsTitles.contains(title)) {
      ++out.duplicates;
      continue;
    }
    bible::Foreshadow x;
    x.workId = workId;
    x.title = title;
    x.kind = bible::FsKind::Event;
    x.importance = bible::FsImportance::Sub;
    x.redHerring = false;
    x.review = bible::Review::Pending;
    x.plant = benchAnchor(f->content, f->plantCh, chapters);
    if (f->state == u"paid") {
      x.status = bible::FsStatus::Paid;
      // The payoff anchor uses paidCh, or lastCh when paidCh is 0.
      const int q = f->paidCh > 0 ? f->paidCh : f->lastCh;
      x.payoff = benchAnchor(f->content, q, chapters);
      x.note = QStringLiteral("记忆导入：第%1章埋，第%2章已回收").arg(f->plantCh).arg(q);
    } else if (f->state == u"advanced") {
      x.status = bible::FsStatus::Hinted;
      x.note = QStringLiteral("记忆导入：第%1章埋，第%2章有推进").arg(f->plantCh).arg(f->lastCh);
    } else {
      x.status = bible::FsStatus::Planted;
      x.note = QStringLiteral("记忆导入：第%1章埋，尚未回收").arg(f->plantCh);
    }
    fsTitles.insert(title);
    out.fs << x;
  }

  QList<const MemCharacter*> chars;
  for (const MemCharacter& c : memory.chars) chars << &c;
  std::stable_sort(chars.begin(), chars.end(),
                   [](const MemCharacter* a, const MemCharacter* b) { return a->firstCh < b->firstCh; });
  static const QStringList kPlaceholders = {
      QStringLiteral("无"),   QStringLiteral("空"),   QStringLiteral("未知"), QStringLiteral("不详"),
      QStringLiteral("没有"), QStringLiteral("暂无"), QStringLiteral("——"),   QStringLiteral("-")};
  for (const MemCharacter* c : chars) {
    if (charTitles.contains(c->name)) {
      ++out.duplicates;
      continue;
    }
    bible::Asset a;
    a.workId = workId;
    a.kind = bible::AssetKind::Character;
    a.title = c->name;
    a.body = c->notes;
    a.fields.insert(QStringLiteral("role"), c->role);
    a.fields.insert(QStringLiteral("state"), benchStateWord(c->state));
    a.fields.insert(QStringLiteral("appear"), QStringLiteral("第%1章").arg(c->firstCh));
    if (!c->relations.isEmpty())
      a.fields.insert(QStringLiteral("relation"), c->relations.mid(0, 6).join(u'；'));
    for (QString alias : c->aliases) {
      static const QRegularExpression kQuotes(QStringLiteral("^[\"“”'「」『』]+|[\"“”'「」『』]+$"));
      // Quote marks are stripped from both ends before the checks. Placeholders, the card's own
      // name and repeats are then skipped.
      alias = alias.remove(kQuotes).trimmed();
      if (alias.isEmpty() || kPlaceholders.contains(alias) || alias == c->name || a.aliases.contains(alias))
        continue;
      a.aliases << alias;
    }
    a.tags = QStringLiteral("记忆导入");
    charTitles.insert(c->name);
    out.chars << a;
  }
  return out;
}

WorkbenchWrite writeWorkbench(ForeshadowStore& fsStore, AssetStore& assets, const WorkbenchCandidates& chosen,
                              qint64 nextFsOrd, qint64 nextAssetOrd, qint64 nowMs,
                              const std::function<QString(const QString& prefix)>& makeId) {
  // A makeId supplied by the caller replaces benchId.
  const auto id = [&](const QString& prefix) { return makeId ? makeId(prefix) : benchId(prefix, nowMs); };
  WorkbenchWrite w;
  for (bible::Foreshadow f : chosen.fs) {
    f.id = id(QStringLiteral("fsm"));
    // The order number advances for every entry, whether or not its save succeeds.
    f.ord = nextFsOrd++;
    f.createdAt = f.updatedAt = nowMs;
    if (fsStore.saveForeshadow(f))
      ++w.fs;
    else
      ++w.failed;
  }
  for (bible::Asset a : chosen.chars) {
    a.id = id(QStringLiteral("am"));
    a.ord = nextAssetOrd++;
    a.createdAt = a.updatedAt = nowMs;
    if (assets.saveAsset(a))
      ++w.chars;
    else
      ++w.failed;
  }
  return w;
}

QString workbenchResultText(const WorkbenchWrite& w, int chosen, int candidates, int duplicates) {
  QString s;
  // No candidates is checked first, so that message wins even when chosen is 0.
  if (candidates == 0)
    s = QStringLiteral("没有新条目，记忆里的伏笔和人物都已经在账本里了");
  else if (chosen == 0)
    s = QStringLiteral("一条都没勾，没有写。");
  else
    s = QStringLiteral("已写进工作台：伏笔 %1 条、人物 %2 张").arg(w.fs).arg(w.chars);
  // Nothing written: the skipped duplicates are not news, and a sentence already ended.
  if (duplicates > 0 && chosen > 0) s += QStringLiteral("；另有 %1 条同名已在账本，不重复写").arg(duplicates);
  return s;
}

}  // namespace penvale::continuity
