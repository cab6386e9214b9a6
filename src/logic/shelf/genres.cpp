/*
 * Holds the fixed classification vocabulary for works and derives the tags and label a WorkClass
 * shows. The lists are function-local statics built on first call and returned by reference, so
 * every caller shares one copy. classTags and classLabel map stored keys to labels through
 * labelOf, and toggleMechanism keeps the mechanism choice consistent as the user picks.
 */
#include "logic/shelf/genres.h"

namespace penvale::shelf {

// Entries are key, label, hint and group; audiences and mechanisms leave group empty, and
// mechanisms also leave the hint empty.
const QList<ClassEntry>& audiences() {
  static const QList<ClassEntry> list = {
      {QStringLiteral("male"), QStringLiteral("男频"), QStringLiteral("以男主成长为主线"), {}},
      {QStringLiteral("female"), QStringLiteral("女频"), QStringLiteral("以女主成长/关系为主线"), {}},
      {QStringLiteral("general"), QStringLiteral("通用"), QStringLiteral("不按频道硬套"), {}},
  };
  return list;
}

const QList<ClassEntry>& genres() {
  static const QList<ClassEntry> list = {
      {QStringLiteral("fantasy"), QStringLiteral("玄幻"), QStringLiteral("异世、血脉、克苏鲁"),
       QStringLiteral("story")},
      {QStringLiteral("xianxia"), QStringLiteral("仙侠"), QStringLiteral("修真、宗门、飞升"),
       QStringLiteral("story")},
      {QStringLiteral("wuxia"), QStringLiteral("武侠"), QStringLiteral("江湖、门派、侠义"),
       QStringLiteral("story")},
      {QStringLiteral("history"), QStringLiteral("历史"), QStringLiteral("朝代、朝堂、争霸"),
       QStringLiteral("world")},
      {QStringLiteral("urban"), QStringLiteral("都市"), QStringLiteral("日常、异能、商战"),
       QStringLiteral("world")},
      {QStringLiteral("mystery"), QStringLiteral("悬疑灵异"), QStringLiteral("推理、规则、民俗"),
       QStringLiteral("world")},
      {QStringLiteral("scifi"), QStringLiteral("科幻"), QStringLiteral("星际、机甲、末世"),
       QStringLiteral("world")},
      {QStringLiteral("romance"), QStringLiteral("言情"), QStringLiteral("关系、情绪、甜与虐"),
       QStringLiteral("emotion")},
      {QStringLiteral("fanfic"), QStringLiteral("同人/二次元"), QStringLiteral("原作、综漫、影视"),
       QStringLiteral("other")},
      {QStringLiteral("other"), QStringLiteral("其他/现实"), QStringLiteral("体育、游戏、现实"),
       QStringLiteral("other")},
  };
  return list;
}

const QList<ClassEntry>& mechanisms() {
  static const QList<ClassEntry> list = {
      {QStringLiteral("none"), QStringLiteral("无金手指"), {}, {}},
      {QStringLiteral("system"), QStringLiteral("系统"), {}, {}},
      {QStringLiteral("reborn"), QStringLiteral("重生"), {}, {}},
      {QStringLiteral("transmigrate"), QStringLiteral("穿越"), {}, {}},
      {QStringLiteral("space"), QStringLiteral("空间"), {}, {}},
      {QStringLiteral("live"), QStringLiteral("直播"), {}, {}},
      {QStringLiteral("infinite"), QStringLiteral("无限流"), {}, {}},
      {QStringLiteral("zhutian"), QStringLiteral("诸天"), {}, {}},
      {QStringLiteral("signin"), QStringLiteral("签到"), {}, {}},
  };
  return list;
}

const QStringList& eras() {
  static const QStringList list = {
      QStringLiteral("秦汉"), QStringLiteral("三国"), QStringLiteral("魏晋"), QStringLiteral("唐"),
      QStringLiteral("宋"),   QStringLiteral("元"),   QStringLiteral("明"),   QStringLiteral("清"),
      QStringLiteral("民国"), QStringLiteral("架空"),
  };
  return list;
}

QStringList flavoursOf(const QString& genreKey) {
  // Only fantasy and urban have flavours; every other key, known or not, gets an empty list.
  if (genreKey == u"fantasy")
    return {QStringLiteral("东方玄幻"), QStringLiteral("西方奇幻"), QStringLiteral("异世大陆"),
            QStringLiteral("克苏鲁")};
  if (genreKey == u"urban")
    return {QStringLiteral("都市日常"), QStringLiteral("都市异能"), QStringLiteral("商战职场"),
            QStringLiteral("豪门世家")};
  return {};
}

// Linear search returning the first entry with the key; an unknown or empty key gives an empty
// label, which the add lambdas below skip.
QString labelOf(const QList<ClassEntry>& list, const QString& key) {
  for (const ClassEntry& e : list) {
    if (e.key == key) return e.label;
  }
  return {};
}

QStringList classTags(const WorkClass& cls) {
  QStringList tags;
  const auto add = [&](const QString& t) {
    // Empty parts are skipped and use up no slot, and once three tags are in, later parts are
    // dropped. For example, a history genre with an era, mechanisms ["reborn"] and audience "male"
    // fills three tags, so the audience label is lost.
    if (!t.isEmpty() && tags.size() < 3) tags << t;
  };
  add(labelOf(genres(), cls.genre));
  add(cls.era);
  // Only the first mechanism counts here, unlike classLabel, which lists them all.
  if (!cls.mechanisms.isEmpty()) add(labelOf(mechanisms(), cls.mechanisms.first()));
  // An empty audience is not "general" but has no label, so it adds nothing.
  if (cls.audience != u"general") add(labelOf(audiences(), cls.audience));
  return tags;
}

QString classLabel(const WorkClass& cls) {
  QStringList parts;
  const auto add = [&](const QString& t) {
    if (!t.isEmpty()) parts << t;
  };
  add(labelOf(genres(), cls.genre));
  add(cls.era);
  add(cls.flavor);
  if (cls.audience != u"general") add(labelOf(audiences(), cls.audience));
  QStringList mech;
  // Unknown mechanism keys are left out; with none known the join is empty and add skips it.
  for (const QString& k : cls.mechanisms) {
    const QString l = labelOf(mechanisms(), k);
    if (!l.isEmpty()) mech << l;
  }
  add(mech.join(QStringLiteral("、")));
  return parts.join(QStringLiteral(" · "));
}

QStringList toggleMechanism(const QStringList& chosen, const QString& key) {
  if (chosen.contains(key)) {
    QStringList out = chosen;
    // removeAll also drops any duplicate copies of the key.
    out.removeAll(key);
    return out;
  }
  // Picking "none" replaces the whole choice: ["system", "reborn"] plus "none" gives ["none"].
  if (key == u"none") return {key};
  QStringList out = chosen;
  // Any other pick drops "none" and goes last: ["none"] plus "system" gives ["system"].
  out.removeAll(QStringLiteral("none"));
  out << key;
  return out;
}

}  // namespace penvale::shelf
