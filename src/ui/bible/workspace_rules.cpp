#include "ui/bible/workspace_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "core/text.h"

namespace penvale::bible::panel {

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Cuts to `n` code points, never inside a surrogate pair.
QString cutPoints(const QString& text, int n) {
  int points = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (points == n) return text.left(i);
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++points;
  }
  return text;
}

bool containsCi(const QString& hay, const QString& needle) {
  return hay.contains(needle, Qt::CaseInsensitive);
}

}  // namespace

QList<FieldSpec> fieldSpecs(AssetKind kind) {
  switch (kind) {
    case AssetKind::Character:
      return {
          {s("role"),
           s("身份"),
           s("主角 / 反派 / 配角"),
           FieldInput::Open,
           {s("主角"), s("重要配角"), s("配角"), s("反派"), s("龙套"), s("势力/组织")}},
          {s("state"),
           s("状态"),
           s("在世 / 受伤 / 失踪 / 已死"),
           FieldInput::Closed,
           {s("在世"), s("受伤"), s("重伤"), s("被囚"), s("失踪"), s("已死"), s("未知")}},
          {s("gender"), s("性别"), QString(), FieldInput::Closed, {s("男"), s("女"), s("未定")}},
          {s("age"), s("年龄"), QString(), FieldInput::Free, {}},
          {s("appear"), s("首次出场"), s("第一卷 第 3 章"), FieldInput::Chapter, {}},
          {s("stateCh"), s("状态自第几章"), s("死、失踪从哪一章起"), FieldInput::Chapter, {}},
          {s("goal"), s("目标 / 动机"), QString(), FieldInput::Free, {}},
      };
    case AssetKind::Setting:
      return {
          {s("category"),
           s("类别"),
           s("地理 / 势力 / 规则 / 名词"),
           FieldInput::Open,
           {s("地理"), s("势力"), s("规则"), s("名词"), s("制度"), s("物品")}},
          {s("scope"), s("适用范围"), s("全书 / 某卷"), FieldInput::Open, {s("全书"), s("本卷"), s("本章")}},
          {s("note"), s("要点"), s("一句话说清这个设定"), FieldInput::Area, {}},
      };
    case AssetKind::Outline:
      return {
          {s("stage"),
           s("阶段"),
           s("开局 / 转折 / 收束"),
           FieldInput::Open,
           {s("开局"), s("发展"), s("转折"), s("高潮"), s("收束")}},
          {s("volume"), s("对应卷"), s("第一卷"), FieldInput::Free, {}},
      };
    case AssetKind::Idea:
      return {
          {s("status"),
           s("状态"),
           s("待用 / 已用 / 废弃"),
           FieldInput::Closed,
           {s("待用"), s("已用"), s("废弃")}},
          {s("source"),
           s("来源"),
           s("梦境 / 读者反馈 / 临时"),
           FieldInput::Open,
           {s("梦境"), s("读者反馈"), s("阅读"), s("聊天"), s("临时")}},
      };
  }
  return {};
}

QString bodyLabel(AssetKind kind) {
  switch (kind) {
    case AssetKind::Character:
      return s("人物小传");
    case AssetKind::Setting:
      return s("设定说明");
    case AssetKind::Outline:
      return s("大纲内容");
    case AssetKind::Idea:
      return s("灵感");
  }
  return {};
}

QString bodyPlaceholder(AssetKind kind) {
  switch (kind) {
    case AssetKind::Character:
      return s("出身、经历、性格、说话方式…");
    case AssetKind::Setting:
      return s("写清楚规则和边界，免得后面自相矛盾");
    case AssetKind::Outline:
      return s("这一卷 / 这一章要发生什么");
    case AssetKind::Idea:
      return s("随手记一句，别丢");
  }
  return {};
}

QString subtitleOf(const Asset& asset) {
  QStringList parts;
  for (const FieldSpec& f : fieldSpecs(asset.kind)) {
    const QString v = asset.fields.value(f.key).trimmed();
    if (!v.isEmpty()) parts.append(v);
  }
  if (parts.isEmpty()) {
    const QString body = asset.body.trimmed();
    if (!body.isEmpty()) parts.append(cutPoints(body, 24));
  }
  if (parts.isEmpty() && !asset.tags.trimmed().isEmpty()) parts.append(asset.tags.trimmed());
  if (parts.isEmpty()) return s("—");
  return cutPoints(parts.join(s(" · ")), 40);
}

QStringList splitAliasText(const QString& text, const QString& title) {
  static const QRegularExpression sep(s("[、,，;；\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
  QStringList out;
  const QString own = title.trimmed();
  for (const QString& part : text.split(sep, Qt::SkipEmptyParts)) {
    const QString a = part.trimmed();
    if (a.isEmpty() || a == own || out.contains(a)) continue;
    out.append(a);
  }
  return out;
}

SearchResult searchAssets(const QList<Asset>& assets, const QString& text) {
  SearchResult r;
  const QString q = text.trimmed().toLower();
  if (q.isEmpty()) {
    for (int i = 0; i < assets.size(); ++i) r.order.append(i);
    return r;
  }
  QList<QPair<int, int>> scored;  // score, index
  for (int i = 0; i < assets.size(); ++i) {
    const Asset& a = assets.at(i);
    const QString title = a.title.trimmed();
    bool aliasEq = false;
    bool aliasHas = false;
    for (const QString& al : a.aliases) {
      if (al.trimmed().compare(q, Qt::CaseInsensitive) == 0) aliasEq = true;
      if (containsCi(al, q)) aliasHas = true;
    }
    bool fieldHas = false;
    for (auto it = a.fields.cbegin(); it != a.fields.cend(); ++it)
      if (containsCi(it.value(), q)) fieldHas = true;
    const bool matches =
        containsCi(a.title, q) || containsCi(a.body, q) || containsCi(a.tags, q) || aliasHas || fieldHas;
    if (!matches) continue;
    int score = 10;
    if (title.compare(q, Qt::CaseInsensitive) == 0)
      score = 100;
    else if (aliasEq)
      score = 90;
    else if (title.startsWith(q, Qt::CaseInsensitive))
      score = 80;
    else if (containsCi(title, q))
      score = 60;
    else if (aliasHas)
      score = 50;
    else if (containsCi(a.tags, q))
      score = 35;
    else if (containsCi(a.body, q))
      score = 20;
    scored.append({score, i});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& p : scored) r.order.append(p.second);
  for (int i : r.order)
    if (assets.at(i).title.trimmed().compare(q, Qt::CaseInsensitive) == 0) {
      r.exact = i;
      break;
    }
  if (r.exact < 0)
    for (int i : r.order)
      for (const QString& al : assets.at(i).aliases)
        if (r.exact < 0 && al.trimmed().compare(q, Qt::CaseInsensitive) == 0) r.exact = i;
  return r;
}

QString relNoteOf(const QString& relNotesJson, const QString& relationId) {
  const QJsonObject o = QJsonDocument::fromJson(relNotesJson.toUtf8()).object();
  return o.value(relationId).toString();
}

QString withRelNote(const QString& relNotesJson, const QString& relationId, const QString& note) {
  QJsonObject o = QJsonDocument::fromJson(relNotesJson.toUtf8()).object();
  if (note.trimmed().isEmpty())
    o.remove(relationId);
  else
    o.insert(relationId, note.trimmed());
  if (o.isEmpty()) return {};
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QList<RelationView> relationsOf(const QString& assetId, const QList<Relation>& relations,
                                const QList<Asset>& assets) {
  QList<RelationView> out;
  for (const Relation& r : relations) {
    if (r.status == Review::Ignored) continue;
    if (r.fromId != assetId && r.toId != assetId) continue;
    RelationView v;
    v.rel = r;
    v.otherName = r.fromId == assetId ? r.toName : r.fromName;
    for (const Asset& a : assets)
      if (a.id == r.fromId) v.note = relNoteOf(a.fields.value(s("relNotes")), r.id);
    out.append(v);
  }
  return out;
}

QString insertText(const Asset& asset, const QList<RelationView>& relations) {
  QStringList lines;
  lines.append(s("【") + labelOf(asset.kind) + s("】") + asset.title.trimmed());
  for (const FieldSpec& f : fieldSpecs(asset.kind)) {
    const QString v = asset.fields.value(f.key).trimmed();
    if (!v.isEmpty()) lines.append(f.label + s("：") + v);
  }
  if (asset.kind == AssetKind::Character)
    for (const RelationView& r : relations) {
      QString line = s("关系：与") + r.otherName + s(" · ") + r.rel.relation;
      if (!r.note.trimmed().isEmpty()) line += s("（") + r.note.trimmed() + s("）");
      lines.append(line);
    }
  if (!asset.body.trimmed().isEmpty()) lines.append(asset.body.trimmed());
  if (!asset.tags.trimmed().isEmpty()) lines.append(s("标签：") + asset.tags.trimmed());
  return lines.join(QLatin1Char('\n'));
}

PeriodChange changePeriod(int fromCh, int toCh, bool changeStart, int value) {
  PeriodChange c;
  c.fromCh = changeStart ? qMax(0, value) : fromCh;
  c.toCh = changeStart ? toCh : qMax(0, value);
  if (c.fromCh > 0 && c.toCh > 0 && c.toCh < c.fromCh) {
    c.error = s("结束章不能早于起始章");
    return c;
  }
  if (c.fromCh == 0 && c.toCh == 0) {
    c.message = s("已改为全书有效");
    return c;
  }
  const QString start = c.fromCh > 0 ? s("第%1章起").arg(c.fromCh) : s("全书");
  const QString end = c.toCh > 0 ? s("到第%1章").arg(c.toCh) : s("一直有效");
  c.message = s("有效期已改为：") + start + s(" · ") + end;
  return c;
}

QString chapterChoiceText(int number, const QString& title) {
  static const QRegularExpression head(
      s("^\\s*第[0-9〇零一二三四五六七八九十百千万两]+[章回节话集]\\s*[:：、.．·\\-—\\s]*"),
      QRegularExpression::UseUnicodePropertiesOption);
  QString t = title;
  t.remove(head);
  t = t.trimmed();
  if (t.isEmpty()) t = s("未命名");
  return s("第%1章 · ").arg(number) + t;
}

QStringList legacyRelationParts(const QString& relationField, const QStringList& partnerNames) {
  static const QRegularExpression sep(s("[；;、\\n\\r]+"));
  QStringList out;
  for (const QString& raw : relationField.split(sep, Qt::SkipEmptyParts)) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    bool named = false;
    for (const QString& n : partnerNames)
      if (!n.trimmed().isEmpty() && part.contains(n.trimmed())) named = true;
    if (named) continue;
    out.append(part);
    if (out.size() == 12) break;
  }
  return out;
}

void ReviewUndo::remember(const Asset& before) {
  id_ = before.id;
  status_ = before.status;
  title_ = before.title;
}

std::optional<ReviewUndo::Step> ReviewUndo::take() {
  if (!id_) return std::nullopt;
  Step step{*id_, status_, title_};
  id_.reset();
  return step;
}

QStringList highlightTerms(const QList<Asset>& assets) {
  static const QStringList stop = {
      s("皇帝"), s("皇上"), s("陛下"), s("殿下"), s("皇爷"), s("娘娘"), s("王爷"), s("千岁"), s("公公"),
      s("大人"), s("先生"), s("夫人"), s("公子"), s("小姐"), s("掌柜"), s("军师"), s("老师"), s("师父"),
      s("师傅"), s("老爷"), s("相爷"), s("阁老"), s("中堂"), s("将军"), s("都督"), s("尚书"), s("侍郎"),
      s("御史"), s("太监"), s("内臣"), s("朕"),   s("臣"),   s("孤"),   s("本王"), s("本官"), s("奴婢"),
      s("咱家"), s("无"),   s("未知"), s("旁人"), s("众臣")};
  static const QRegularExpression strip(s("[“”\"'’‘\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
  QStringList out;
  QSet<QString> taken;
  for (const Asset& a : assets) {
    if (a.status != Review::Confirmed) continue;
    QStringList names{a.title};
    names += a.aliases;
    for (QString term : names) {
      term.remove(strip);
      if (term.toUcs4().size() < 2 || taken.contains(term) || stop.contains(term)) continue;
      taken.insert(term);
      out.append(term);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const QString& x, const QString& y) { return x.size() > y.size(); });
  if (out.size() > 600) out.resize(600);
  return out;
}

QString decisionText(Review status) {
  return status == Review::Confirmed ? s("已确认，正文里会高亮这个名字") : s("已忽略，随时能改回来");
}

}  // namespace penvale::bible::panel
