/*
 * Rules behind the asset cards: the fields each kind offers, subtitles, and search ranking. It
 * also splits a body into source sections and spots sections that give different reign years.
 * Further rules build the text inserted for an asset, resolve relation partners and periods,
 * decide reviews with one-step undo, and plan the merge of an incoming snapshot. Every function
 * works only on its inputs except ReviewHistory, which remembers the last decision for undo.
 */
#include "logic/bible/asset_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "core/text.h"

namespace penvale::bible {

namespace {

QStringList split(const char* list) { return QString::fromUtf8(list).split(u' ', Qt::SkipEmptyParts); }

FieldSpec field(const char* key, const char* label, const char* placeholder, FieldInput input,
                const char* values = "") {
  return {QString::fromLatin1(key), QString::fromUtf8(label), QString::fromUtf8(placeholder), split(values),
          input};
}

bool equalsFolded(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

// The lists are built once. Setting, and any value the switch does not name, falls through to the
// setting fields.
const QList<FieldSpec>& kindFields(AssetKind kind) {
  static const QList<FieldSpec> character = {
      field("role", "身份", "主角 / 反派 / 配角", FieldInput::Open, "主角 重要配角 配角 反派 龙套 势力/组织"),
      field("state", "状态", "在世 / 受伤 / 失踪 / 已死", FieldInput::Closed,
            "在世 受伤 重伤 被囚 失踪 已死 未知"),
      field("gender", "性别", "", FieldInput::Closed, "男 女 未定"),
      field("age", "年龄", "", FieldInput::Free),
      field("appear", "首次出场", "第一卷 第 3 章", FieldInput::Chapter),
      field("stateCh", "状态自第几章", "死、失踪从哪一章起", FieldInput::Chapter),
      field("goal", "目标 / 动机", "", FieldInput::Free),
  };
  static const QList<FieldSpec> setting = {
      field("category", "类别", "地理 / 势力 / 规则 / 名词", FieldInput::Open,
            "地理 势力 规则 名词 制度 物品"),
      field("scope", "适用范围", "全书 / 某卷", FieldInput::Open, "全书 本卷 本章"),
      field("note", "要点", "一句话说清这个设定", FieldInput::Area),
  };
  static const QList<FieldSpec> outline = {
      field("stage", "阶段", "开局 / 转折 / 收束", FieldInput::Open, "开局 发展 转折 高潮 收束"),
      field("volume", "对应卷", "第一卷", FieldInput::Free),
  };
  static const QList<FieldSpec> idea = {
      field("status", "状态", "待用 / 已用 / 废弃", FieldInput::Closed, "待用 已用 废弃"),
      field("source", "来源", "梦境 / 读者反馈 / 临时", FieldInput::Open, "梦境 读者反馈 阅读 聊天 临时"),
  };
  switch (kind) {
    case AssetKind::Character:
      return character;
    case AssetKind::Outline:
      return outline;
    case AssetKind::Idea:
      return idea;
    case AssetKind::Setting:
      break;
  }
  return setting;
}

// Built from the kind's field values in spec order. Only when all of them are blank does it fall
// back to the first 24 code points of the body, then to the tags, then to a dash. The joined text
// is cut to 40 code points.
QString assetSubtitle(const Asset& asset) {
  QStringList parts;
  for (const FieldSpec& f : kindFields(asset.kind)) {
    const QString v = asset.fields.value(f.key).trimmed();
    if (!v.isEmpty()) parts << v;
  }
  if (parts.isEmpty()) {
    const QString body = asset.body.trimmed();
    if (!body.isEmpty()) parts << text::leftCodePoints(body, 24);
  }
  if (parts.isEmpty()) {
    const QString tags = asset.tags.trimmed();
    if (!tags.isEmpty()) parts << tags;
  }
  if (parts.isEmpty()) return QStringLiteral("—");
  return text::leftCodePoints(parts.join(QStringLiteral(" · ")), 40);
}

// --- search

int searchScore(const Asset& a, const QString& q) {
  // Scores by tier: title equal 100, an alias equal 90, title prefix 80, title containing the
  // query 60, an alias containing it 50, then tags 35, body 20 and any field value 10. Example:
  // title "abcd" with alias "ab" and query "ab" scores 90, because alias equality is checked
  // before the title prefix.
  if (q.isEmpty()) return 0;
  const QString title = a.title.trimmed();
  if (equalsFolded(title, q)) return 100;
  bool aliasContains = false;
  for (const QString& alias : a.aliases) {
    if (equalsFolded(alias.trimmed(), q)) return 90;
    aliasContains = aliasContains || alias.contains(q, Qt::CaseInsensitive);
  }
  if (title.startsWith(q, Qt::CaseInsensitive)) return 80;
  if (title.contains(q, Qt::CaseInsensitive)) return 60;
  if (aliasContains) return 50;
  if (a.tags.contains(q, Qt::CaseInsensitive)) return 35;
  if (a.body.contains(q, Qt::CaseInsensitive)) return 20;
  for (const QString& v : a.fields)
    if (v.contains(q, Qt::CaseInsensitive)) return 10;
  return 0;
}

// An empty query lists every entry in input order with no exact match. Otherwise zero scores are
// dropped, and the stable sort keeps input order among equal scores. exact is the best-ranked
// entry whose title equals the query; only when there is none does it fall back to the best-ranked
// exact alias.
AssetSearch searchAssets(const QList<Asset>& entries, const QString& text) {
  AssetSearch out;
  const QString q = text.trimmed().toLower();
  if (q.isEmpty()) {
    for (int i = 0; i < entries.size(); ++i) out.order << i;
    return out;
  }
  QList<QPair<int, int>> scored;  // score, index
  for (int i = 0; i < entries.size(); ++i)
    if (const int s = searchScore(entries[i], q); s > 0) scored.append({s, i});
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [score, index] : scored) out.order << index;
  for (const auto& [score, index] : scored)
    if (equalsFolded(entries[index].title.trimmed(), q)) {
      out.exact = index;
      return out;
    }
  for (const auto& [score, index] : scored)
    for (const QString& alias : entries[index].aliases)
      if (equalsFolded(alias.trimmed(), q)) {
        out.exact = index;
        return out;
      }
  return out;
}

// --- source sections

QStringList sourceSections(const QString& body) {
  // A header is a line matching the numbered pattern, or a line that opens and closes with the
  // double dash and contains the marker word. Each header starts a section that includes the
  // header line. Text before the first header counts only when it is non-blank, so a blank body
  // gives no sections and a body without headers gives one.
  static const QRegularExpression numbered(QStringLiteral("^【来源\\s*\\d+】"),
                                           QRegularExpression::UseUnicodePropertiesOption);
  QStringList sections;
  QStringList current;
  bool sawHeader = false;
  const auto flush = [&] {
    const QString text = current.join(u'\n');
    // Text before the first header is a section only when it says something.
    if (sawHeader || !text.trimmed().isEmpty()) sections << text;
    current.clear();
  };
  for (const QString& line : body.split(u'\n')) {
    const QString t = line.trimmed();
    const bool header = numbered.match(t).hasMatch() ||
                        (t.startsWith(QStringLiteral("——")) && t.endsWith(QStringLiteral("——")) &&
                         t.contains(QStringLiteral("追加")) && t.size() >= 4);
    if (header) {
      // A leading header with nothing before it starts the first section without emitting an empty
      // one.
      if (sawHeader || !current.isEmpty()) flush();
      sawHeader = true;
    }
    current << line;
  }
  flush();
  return sections;
}

QString sourceCountLabel(const QString& body) {
  const qsizetype n = sourceSections(body).size();
  return n > 1 ? QStringLiteral("（%1 处来源）").arg(n) : QString();
}

// Each section yields its distinct reign-year mentions: a reign name followed by one to four
// numerals and the year character. Two sections conflict when both have mentions and they share
// none. At most four pairs are reported, each numbered from 1 and quoting the first two mentions
// of each section.
QString sourceConflicts(const QString& body) {
  static const QRegularExpression reign(
      QStringLiteral("(?:洪武|建文|永乐|洪熙|宣德|正统|景泰|天顺|成化|弘治|正德|嘉靖|隆庆|万历|泰昌|天启|"
                     "崇祯|顺治|康熙|雍正|乾隆|"
                     "天命|天聪|崇德)[〇零一二三四五六七八九十百0-9元]{1,4}年"));
  QList<QStringList> mentions;
  for (const QString& section : sourceSections(body)) {
    QStringList found;
    for (auto it = reign.globalMatch(section); it.hasNext();) {
      const QString m = it.next().captured(0);
      if (!found.contains(m)) found << m;
    }
    mentions << found;
  }
  QStringList conflicts;
  for (int i = 0; i < mentions.size() && conflicts.size() < 4; ++i)
    for (int j = i + 1; j < mentions.size() && conflicts.size() < 4; ++j) {
      const QStringList& a = mentions[i];
      const QStringList& b = mentions[j];
      if (a.isEmpty() || b.isEmpty()) continue;
      if (std::any_of(a.begin(), a.end(), [&](const QString& m) { return b.contains(m); })) continue;
      conflicts << QStringLiteral("第 %1 段说 %2，第 %3 段说 %4")
                       .arg(i + 1)
                       .arg(a.mid(0, 2).join(u'、'))
                       .arg(j + 1)
                       .arg(b.mid(0, 2).join(u'、'));
    }
  return conflicts.join(u'；');
}

// --- insert

QString insertText(const Asset& asset, const QList<RelationLine>& relations) {
  // Lines come in this order: the kind label with the title, each non-blank field in spec order,
  // relation lines for characters only, then the body and the tags.
  QStringList lines;
  lines << QStringLiteral("【%1】").arg(labelOf(asset.kind)) + asset.title;
  for (const FieldSpec& f : kindFields(asset.kind)) {
    const QString v = asset.fields.value(f.key).trimmed();
    if (!v.isEmpty()) lines << f.label + u'：' + v;
  }
  if (asset.kind == AssetKind::Character)
    for (const RelationLine& r : relations) {
      QString line = QStringLiteral("关系：与%1 · %2").arg(r.otherName, r.relation);
      if (!r.note.trimmed().isEmpty()) line += QStringLiteral("（%1）").arg(r.note.trimmed());
      lines << line;
    }
  if (!asset.body.trimmed().isEmpty()) lines << asset.body.trimmed();
  if (!asset.tags.trimmed().isEmpty()) lines << QStringLiteral("标签：") + asset.tags.trimmed();
  return lines.join(u'\n');
}

// --- relations

QList<Asset> partnerSuggestions(const QList<Asset>& assets, const QString& selfId) {
  QList<Asset> out;
  for (const Asset& a : assets)
    if (a.kind == AssetKind::Character && a.id != selfId && a.status != Review::Ignored) out << a;
  return out;
}

// An exact, untrimmed title among the suggestions wins first. After that, any other character,
// ignored ones included, can match by trimmed title or alias, so a typed name can still reach an
// ignored card.
PartnerPick resolvePartner(const QString& name, const QList<Asset>& assets, const QString& selfId) {
  PartnerPick pick;
  const QString n = name.trimmed();
  if (n.isEmpty()) {
    pick.error = QStringLiteral("先选一个关系人");
    return pick;
  }
  for (const Asset& a : partnerSuggestions(assets, selfId))
    if (a.title == n) {
      pick.partner = a;
      return pick;
    }
  for (const Asset& a : assets) {
    if (a.kind != AssetKind::Character || a.id == selfId) continue;
    const bool byAlias =
        std::any_of(a.aliases.begin(), a.aliases.end(), [&](const QString& x) { return x.trimmed() == n; });
    if (a.title.trimmed() == n || byAlias) {
      pick.partner = a;
      return pick;
    }
  }
  pick.error = QStringLiteral("资料库里没有「%1」。先在人物里给他建一张卡，再加关系。").arg(n);
  return pick;
}

QString relationExistsMessage(const QString& name, const QString& relation) {
  return QStringLiteral("「%1」和这条「%2」已经记过了，换个类型或直接改备注。").arg(name.trimmed(), relation);
}

QString relationAddedMessage(const QString& partnerTitle, const QString& relation) {
  return QStringLiteral("已加：与 %1 · %2").arg(partnerTitle, relation);
}

QString periodStartLabel(int fromCh) {
  return fromCh > 0 ? QStringLiteral("第%1章起").arg(fromCh) : QStringLiteral("全书");
}

QString periodEndLabel(int toCh) {
  return toCh > 0 ? QStringLiteral("到第%1章").arg(toCh) : QStringLiteral("一直有效");
}

// Only one end moves: the end when changingEnd is set, otherwise the start. Negative values become
// 0, meaning open. A set end before a set start is refused, returning the old bounds with ok
// false. Example: from 5 with no end, moving the end to 3 gives 5 and 3, which is refused.
PeriodChange changeRelationPeriod(int fromCh, int toCh, bool changingEnd, int chapter) {
  PeriodChange out;
  out.fromCh = std::max(0, changingEnd ? fromCh : chapter);
  out.toCh = std::max(0, changingEnd ? chapter : toCh);
  if (out.fromCh > 0 && out.toCh > 0 && out.toCh < out.fromCh) {
    out.message = QStringLiteral("结束章不能早于起始章");
    out.fromCh = fromCh;
    out.toCh = toCh;
    return out;
  }
  out.ok = true;
  out.message = out.fromCh == 0 && out.toCh == 0
                    ? QStringLiteral("已改为全书有效")
                    : QStringLiteral("有效期已改为：%1 · %2")
                          .arg(periodStartLabel(out.fromCh), periodEndLabel(out.toCh));
  return out;
}

// --- review

ReviewDecision ReviewHistory::decide(const Asset& entry, Review to) {
  // Overwrites any earlier remembered decision, so only the latest one can be undone. A negative
  // is recorded only when a pending entry is ignored, typed "extracted" when its tags carry the
  // marker word.
  last_ = Last{entry.id, entry.status, entry.title};
  ReviewDecision d;
  d.saved = entry;
  d.saved.status = to;
  d.wasPending = entry.status == Review::Pending;
  d.usageMeta = to == Review::Confirmed ? QStringLiteral("accept") : QStringLiteral("reject");
  if (d.wasPending && to == Review::Ignored) {
    d.recordNegative = true;
    d.negativeType = entry.tags.contains(QStringLiteral("建库")) ? QStringLiteral("extracted") : QString();
  }
  d.stateText = to == Review::Ignored ? QStringLiteral("已忽略，随时能改回来")
                                      : QStringLiteral("已确认，正文里会高亮这个名字");
  return d;
}

std::optional<Asset> ReviewHistory::undo(const Asset& stored, QString* message) {
  // Works only for the entry of the last decision, and only once. Only the status is restored;
  // every other field comes from the stored copy.
  if (!last_ || last_->id != stored.id) return std::nullopt;
  Asset out = stored;
  out.status = last_->previous;
  if (message) *message = QStringLiteral("已撤销「%1」的上一次决策").arg(last_->title);
  last_.reset();
  return out;
}

// --- snapshot merge

SnapshotMergePlan planSnapshotMerge(const QList<MergeItem>& localLive,
                                    const QList<Tombstone>& localTombstones,
                                    const QList<MergeItem>& incomingLive,
                                    const QList<Tombstone>& incomingTombstones, qint64 nowMs) {
  // A local record survives an incoming tombstone only when it was updated strictly after the
  // deletion, and a deletedAt of zero or less counts as now. An incoming record replaces a live
  // one only when it is strictly newer, and a deleted one is revived only when newer than its
  // tombstone. Example: with local x at 100, an incoming tombstone at 150 and an incoming x at
  // 120, x is deleted and stays deleted.
  SnapshotMergePlan plan;
  QHash<QString, qint64> live;  // id → updatedAt of the records live here
  live.reserve(localLive.size());
  for (const MergeItem& m : localLive) live.insert(m.id, m.updatedAt);
  QHash<QString, qint64> deleted;  // local records overlaid by the incoming ones
  for (const Tombstone& t : localTombstones) deleted.insert(t.id, t.deletedAt);
  for (const Tombstone& t : incomingTombstones) deleted.insert(t.id, t.deletedAt > 0 ? t.deletedAt : nowMs);

  for (const Tombstone& t : incomingTombstones) {
    const auto it = live.constFind(t.id);
    if (it == live.cend()) continue;
    const qint64 when = t.deletedAt > 0 ? t.deletedAt : nowMs;
    if (it.value() > when) {
      ++plan.counts.kept;
      continue;
    }
    // Delete actions carry index -1; save actions carry their position in incomingLive.
    plan.actions.append({MergeAction::Kind::Delete, t.id, when, -1});
    live.remove(t.id);
    ++plan.counts.removed;
  }
  for (int i = 0; i < incomingLive.size(); ++i) {
    const MergeItem& m = incomingLive[i];
    if (m.id.isEmpty()) continue;
    if (const auto it = live.constFind(m.id); it != live.cend()) {
      if (m.updatedAt > it.value()) {
        plan.actions.append({MergeAction::Kind::Save, m.id, 0, i});
        // live is updated here, so a repeated id in the incoming list is saved again only when it
        // is newer still.
        live.insert(m.id, m.updatedAt);
        ++plan.counts.updated;
      }
      continue;
    }
    const auto dead = deleted.constFind(m.id);
    if (dead != deleted.cend() && dead.value() >= m.updatedAt) {
      ++plan.counts.kept;
      continue;
    }
    plan.actions.append({MergeAction::Kind::Save, m.id, 0, i});
    live.insert(m.id, m.updatedAt);
    ++(dead != deleted.cend() ? plan.counts.revived : plan.counts.added);
  }
  return plan;
}

}  // namespace penvale::bible
