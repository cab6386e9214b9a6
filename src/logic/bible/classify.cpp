/*
 * Sorts a name and a short text about it into a character or a setting category by fixed patterns.
 * URLs are blanked, and the name loses quotes, bracketed notes and spaces. A bare office title is
 * settled at once; otherwise each pattern test adds points to a person, place, faction or rule
 * score and appends its reason, and the scores then pick the kind and category.
 * describeClassification turns a result into one line. reclassifiedAsset reruns classifyEntry on
 * saved web-lookup settings and changes only the kind or a missing category.
 */
#include "logic/bible/classify.h"

#include <QRegularExpression>

#include "core/text.h"

namespace penvale::bible {

namespace {

using Re = QRegularExpression;

// Shared by cleanName and classifyEntry so that link text cannot feed the suffix and keyword
// tests; a match runs to the next whitespace.
const Re& urlRe() {
  static const Re re(QStringLiteral("https?://\\S*"), Re::UseUnicodePropertiesOption);
  return re;
}

// URLs become spaces first, and the final whitespace pass removes those spaces too; e.g.
// "《沈砚（字子墨）》 " ends as "沈砚". The bracket pattern accepts full-width and half-width marks mixed.
QString cleanName(QString name) {
  name.replace(urlRe(), QStringLiteral(" "));
  static const Re quotes(QStringLiteral("[《》〈〉“”\"']"));
  static const Re bracketed(QStringLiteral("[（(][^）)]*[）)]"));
  static const Re space(QStringLiteral("\\s+"), Re::UseUnicodePropertiesOption);
  name.remove(quotes);
  name.remove(bracketed);
  name.remove(space);
  return name;
}

// Matches only when the whole cleaned name is an office word, optionally preceded by 内阁 and/or a
// ministry: "兵部尚书" matches, "李尚书" does not and goes on to the scoring.
bool isOfficeTitle(const QString& name) {
  static const Re re(QStringLiteral(
      "^(?:内阁)?(?:吏部|户部|礼部|兵部|刑部|工部)?(?:首辅|次辅|尚书|侍郎|郎中|员外郎|主事|都督|都指挥使|"
      "指挥使|总兵|副总兵|参将|游击|守备|千总|把总|巡抚|总督|知府|知县|布政使|按察使|都御史|给事中|翰林|"
      "学士|太监|司礼监|掌印|提督|经略|督师)$"));
  return re.match(name).hasMatch();
}

// Returns the first list word, in list order, found anywhere in hay. The pointer refers into the
// list, so callers pass static lists that outlive it.
const QString* firstContained(const QString& hay, const QStringList& words) {
  for (const QString& w : words)
    if (hay.contains(w)) return &w;
  return nullptr;
}

// Like firstContained, but the word must end the name; with overlapping suffixes such as 后 and 皇后,
// the one listed first is returned.
const QString* firstSuffix(const QString& name, const QStringList& words) {
  for (const QString& w : words)
    if (name.endsWith(w)) return &w;
  return nullptr;
}

// The last n code points of s.
QString lastChars(const QString& s, int n) {
  qsizetype at = s.size();
  for (int k = 0; k < n && at > 0; ++k) {
    --at;
    // A low surrogate after a high one is the second half of one code point, so both units are
    // stepped over; for a name ending in one supplementary character, n = 1 returns both units.
    if (at > 0 && s.at(at).isLowSurrogate() && s.at(at - 1).isHighSurrogate()) --at;
  }
  return s.mid(at);
}

// Each literal must be single-spaced, since an empty word would match every name.
QStringList words(const char* list) { return QString::fromUtf8(list).split(u' '); }

}  // namespace

// Name tests read the cleaned title and text tests read the body with URLs blanked; the raw title
// is not read after cleaning.
Classification classifyEntry(const QString& title, const QString& text) {
  const QString name = cleanName(title);
  QString body = text;
  body.replace(urlRe(), QStringLiteral(" "));

  Classification c;
  // An office title returns before any scoring, with confident left false, so a name like 首辅 is
  // never taken for a person even beside a biography.
  if (!name.isEmpty() && isOfficeTitle(name)) {
    c.kind = AssetKind::Setting;
    c.category = QStringLiteral("名词");
    c.why = {QStringLiteral("标题是官职名")};
    return c;
  }

  // Each test fires at most once, however often its words appear. Weights: life years 3, person
  // suffix 2, each other person clue 1, place or faction suffix 3, rule words 2.
  int person = 0, place = 0, faction = 0, rule = 0;
  // A bracketed life span such as （1562年—1633年）: three or four digits, optional 年, a dash, tilde
  // or 至, then digits that must be followed by 年.
  static const Re years(QStringLiteral("[（(]\\s*\\d{3,4}\\s*年?\\s*[—\\-－~～至]\\s*\\d{3,4}\\s*年"),
                        Re::UseUnicodePropertiesOption);
  if (years.match(body).hasMatch()) {
    person += 3;
    c.why << QStringLiteral("生卒年");
  }
  static const QStringList titleSuffixes = words(
      "氏 帝 王 后 妃 嫔 太子 太孙 太后 皇后 贵妃 公主 驸马 国公 侯 伯 将军 都督 尚书 侍郎 太监 学士 相公 "
      "先生 "
      "和尚 道人");
  if (firstSuffix(name, titleSuffixes)) {
    person += 2;
    // The reason quotes the name's last two code points, whichever suffix matched.
    c.why << QStringLiteral("称谓后缀「%1」").arg(lastChars(name, 2));
  }
  static const Re styleName(
      QStringLiteral("(字|号|谥号|谥曰|庙号|本名|原名)[:：]?[\\x{4e00}-\\x{9fff}]{1,4}"));
  // The reason recorded is the marker word itself (字, 号, …), not the name after it.
  if (const auto m = styleName.match(body); m.hasMatch()) {
    person += 1;
    c.why << m.captured(1);
  }
  static const QStringList kin =
      words("父曰 母曰 其父 其母 生母 养母 嫡母 长子 次子 庶子 长女 娶 嫁 册为 册立");
  if (firstContained(body, kin)) {
    person += 1;
    c.why << QStringLiteral("亲属/婚配记载");
  }
  static const QStringList titles = words("袭封 嗣位 册封 进封 加封 追封 擢 拜为 授 迁为 出任");
  if (firstContained(body, titles)) {
    person += 1;
    c.why << QStringLiteral("封爵/授官记载");
  }
  static const QStringList death = words("薨 卒于 崩 殉 病逝 遇害");
  if (firstContained(body, death)) {
    person += 1;
    c.why << QStringLiteral("卒葬用字");
  }
  static const QStringList offices =
      words("中书 尚书 都督 指挥使 总督 巡抚 布政使 知府 知县 太常寺 太仆寺 鸿胪寺");
  // Unlike the suffix tests, the office word may sit anywhere in the name: "李尚书" scores 2 for its
  // suffix and 1 here, reaching the 3 a person needs.
  if (const QString* w = firstContained(name, offices)) {
    person += 1;
    c.why << QStringLiteral("官职「%1」").arg(*w);
  }
  static const QStringList places =
      words("府 州 县 卫 所 关 堡 城 镇 驿 山 河 江 湖 海 岛 寺 庙 宫 殿 陵 园 营 寨 门 桥");
  if (firstSuffix(name, places)) {
    place += 3;
    c.why << QStringLiteral("地名后缀「%1」").arg(lastChars(name, 1));
  }
  static const QStringList factions =
      words("党 衙门 内阁 六部 宦官 东林 阉党 锦衣卫 东厂 西厂 都察院 翰林院 布政使司 都司 卫所 旗 营 军");
  if (firstSuffix(name, factions)) {
    faction += 3;
    c.why << QStringLiteral("机构/势力名");
  }
  static const QStringList rules =
      words("制度 律 令 例 科举 赋税 军制 礼制 俸禄 规制 章程 律法 考成 税法 礼仪 宗法 嫡长");
  // Rule words count anywhere in the name, but only within the first 120 code points of the body.
  if (firstContained(name, rules) || firstContained(text::leftCodePoints(body, 120), rules)) {
    rule += 2;
    c.why << QStringLiteral("制度用词");
  }

  // A person needs at least 3 and a strict lead over every other score: life years (3) plus a
  // place suffix (3) tie, and the result is a setting in 地理.
  if (person >= 3 && person > place && person > faction && person > rule) {
    c.kind = AssetKind::Character;
    c.confident = true;
    return c;
  }
  c.kind = AssetKind::Setting;
  // Category priority is place, then faction, then rule; a name ending in 营 scores as both place
  // and faction and is filed under 地理.
  c.category = place >= 3     ? QStringLiteral("地理")
               : faction >= 3 ? QStringLiteral("势力")
               : rule >= 2    ? QStringLiteral("规则")
                              : QStringLiteral("名词");
  // The fallback reason is added only when no test fired, so every result carries at least one
  // reason.
  if (c.why.isEmpty()) c.why << QStringLiteral("没认出人物特征，先按设定收");
  return c;
}

QString describeClassification(const Classification& c) {
  const QString label =
      c.kind == AssetKind::Character
          ? QStringLiteral("人物")
          : QStringLiteral("设定 / ") + (c.category.isEmpty() ? QStringLiteral("名词") : c.category);
  // Only the first three reasons are shown, joined with 、.
  return QStringLiteral("自动归类：%1（%2）").arg(label, c.why.mid(0, 3).join(u'、'));
}

std::optional<Asset> reclassifiedAsset(const Asset& asset, qint64 nowMs) {
  // Only settings tagged 联网检索 are considered, so this never turns a character back into a setting.
  if (!asset.tags.contains(QStringLiteral("联网检索")) || asset.kind != AssetKind::Setting)
    return std::nullopt;
  const Classification c = classifyEntry(asset.title, asset.body);
  Asset out = asset;
  bool changed = false;
  // A confident character changes the kind only; its fields, including any category, stay as they
  // are.
  if (c.kind == AssetKind::Character && c.confident) {
    out.kind = AssetKind::Character;
    changed = true;
  } else if (out.fields.value(QStringLiteral("category")).trimmed().isEmpty()) {
    // The lookup's own category word wins over the patterns when it maps.
    const QString own = out.fields.value(QStringLiteral("类别")).trimmed();
    static const QMap<QString, QString> map = {
        {QStringLiteral("地点"), QStringLiteral("地理")}, {QStringLiteral("地名"), QStringLiteral("地理")},
        {QStringLiteral("势力"), QStringLiteral("势力")}, {QStringLiteral("机构"), QStringLiteral("势力")},
        {QStringLiteral("官职"), QStringLiteral("名词")}, {QStringLiteral("纪年"), QStringLiteral("名词")},
        {QStringLiteral("年号"), QStringLiteral("名词")}, {QStringLiteral("事件"), QStringLiteral("名词")},
        {QStringLiteral("名词"), QStringLiteral("名词")}};
    // An own 类别 word outside the map yields an empty value, and the classifier's category is used
    // instead; e.g. 地名 gives 地理, while 人物 falls through to the pattern result.
    QString category = map.value(own);
    if (category.isEmpty()) category = c.category;
    if (category.isEmpty()) category = QStringLiteral("名词");
    out.fields.insert(QStringLiteral("category"), category);
    changed = true;
  }
  // A setting that already has a category and does not read as a confident character returns none,
  // with updatedAt untouched.
  if (!changed) return std::nullopt;
  out.updatedAt = nowMs;
  return out;
}

}  // namespace penvale::bible
