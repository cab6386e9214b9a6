/*
 * Builds a scene sheet for a script: each non-temporary chapter is an episode, and each paragraph
 * that starts with the scene mark opens a scene whose heading is split into place, time, interior
 * or exterior, and cast. buildSheet stores all scenes flat in sheet.scenes, with each episode
 * pointing in by firstScene and sceneCount, then adds totals and a cast tally; act lines carry
 * across chapters until the next one. filterScenes, sceneParagraphs, skeleton and replaceHeading
 * work on single scenes from the chapter text, while summaryLines, sheetMarkdown and sheetDocx
 * render the sheet that exportSheet writes.
 */
#include "logic/scenes/scene_sheet.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "core/chapterhtml.h"
#include "core/text.h"
#include "logic/editor/blocks.h"
#include "logic/editor/scenes.h"
#include "logic/exchange/export_render.h"
#include "logic/exchange/export_service.h"
#include "logic/search/block_text.h"

namespace penvale::scenes {

namespace {

// The limits on names, place and first line are measured in code points through
// text::codePointLength and leftCodePoints.
constexpr qsizetype kPlaceMax = 40;
constexpr qsizetype kFirstMax = 30;
constexpr qsizetype kHeadingNameMax = 12;
constexpr qsizetype kSpeakerMax = 8;
constexpr qsizetype kSkeletonWhoMax = 12;
constexpr int kSpeakersMax = 12;
constexpr int kDocxCastMax = 200;

const QString kDash = QStringLiteral("—");
// U+3000, the ideographic space, joins heading parts and is one of parseHeading's separators.
const QString kIdeoSpace = QString(QChar(0x3000));

// Paragraphs as the sheet reads them: no-break spaces are spaces, every text trimmed.
QStringList sheetLines(QStringView blockText) {
  QStringList out;
  // Empty parts are kept as empty strings; every caller skips them later.
  for (QStringView line : blockText.tokenize(u'\n')) {
    QString s = line.toString();
    s.replace(QChar(0x00A0), u' ');
    out << s.trimmed();
  }
  return out;
}

bool isHeadingLine(const QString& line) { return line.startsWith(editor::kSceneMark); }

// Drops exactly one character, the mark, then trims.
QString headerOf(const QString& line) { return line.mid(1).trimmed(); }

// Pieces of `s` between any of the characters of `separators`, trimmed, empty ones dropped.
// Headings are split this way thousands of times per sheet, so no expressions here.
QStringList splitAt(QStringView s, QStringView separators) {
  QStringList out;
  qsizetype from = 0;
  // The loop runs to size() inclusive so the last piece is also taken; "甲、乙、" split at "、" gives
  // "甲" and "乙".
  for (qsizetype i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !separators.contains(s[i])) continue;
    const QStringView piece = s.sliced(from, i - from).trimmed();
    if (!piece.isEmpty()) out << piece.toString();
    from = i + 1;
  }
  return out;
}

bool hasClauseMark(QStringView name) {
  for (QChar c : name)
    if (QStringView(u"。！？…，、").contains(c)) return true;
  return false;
}

// "{who}：{text}" with a name of 1..max code points, no sentence marks, not led by a digit.
std::optional<std::pair<QString, QString>> speechOf(const QString& line, qsizetype max) {
  qsizetype colon = -1;
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'：' || line[i] == u':') {
      colon = i;
      break;
    }
  }
  // The first colon, full-width or ASCII, decides; a colon at position 0 has no speaker.
  if (colon <= 0) return std::nullopt;
  const QString who = line.left(colon).trimmed();
  const qsizetype len = text::codePointLength(who);
  // "张三：走吧" gives ("张三", "走吧"); a name led by a digit, as in "1：", is rejected.
  if (len < 1 || len > max || hasClauseMark(who) || who[0].isDigit()) return std::nullopt;
  return std::make_pair(who, line.mid(colon + 1).trimmed());
}

QString firstOf(const QStringList& paragraphs) {
  for (const QString& p : paragraphs)
    if (!p.isEmpty()) return text::leftCodePoints(p, kFirstMax);
  return {};
}

qint64 charsOf(const QStringList& paragraphs) {
  qint64 n = 0;
  for (const QString& p : paragraphs) n += text::charCount(p);
  return n;
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

QString titleOrUnnamed(const QString& title) {
  // Only a blank title is replaced; a non-blank one is returned untrimmed.
  return title.trimmed().isEmpty() ? exchange::kUntitledWork.toString() : title;
}

// Table cells never break the row: "|" becomes the full-width bar, line ends become spaces.
QString mdCell(QString s) {
  s.replace(u'|', QChar(0xFF5C));
  // CRLF is replaced before the lone characters so it becomes one space, not two.
  s.replace(QLatin1String("\r\n"), QLatin1String(" "));
  s.replace(u'\n', u' ');
  s.replace(u'\r', u' ');
  return s;
}

QString mdRow(const QStringList& cells) {
  QStringList safe;
  for (const QString& c : cells) safe << mdCell(c);
  return QStringLiteral("| ") + safe.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

// mdRule(3) gives "| --- | --- | --- |".
QString mdRule(int columns) { return QStringLiteral("| --- ").repeated(columns) + QStringLiteral("|"); }

QString orDash(const QString& s) { return s.isEmpty() ? kDash : s; }

QString sceneCell(const Scene& s) {
  // Place first, then the raw header, then a dash; with act "第一幕" and place "客厅" the cell reads
  // "第一幕·客厅".
  const QString base = !s.place.isEmpty() ? s.place : !s.header.isEmpty() ? s.header : kDash;
  return s.act.isEmpty() ? base : s.act + QStringLiteral("·") + base;
}

QStringList sceneRow(const Scene& s) {
  // Seven cells in the column order of both the Markdown and the docx scene tables.
  return {QString::number(s.no),      sceneCell(s),       orDash(s.time), orDash(s.io),
          orDash(s.cast.join(u'、')), thousands(s.words), orDash(s.first)};
}

}  // namespace

Heading parseHeading(QStringView afterMark) {
  Heading h;
  QString rest = afterMark.trimmed().toString();
  // Only a "人物" followed by a colon starts the cast; k + 2 < size() makes sure the colon exists,
  // and what follows it is split into names.
  for (qsizetype k = rest.indexOf(u"人物"); k >= 0; k = rest.indexOf(u"人物", k + 1)) {
    if (k + 2 < rest.size() && (rest[k + 2] == u'：' || rest[k + 2] == u':')) {
      for (const QString& name : splitAt(QStringView(rest).sliced(k + 3), u"、，,．./／；;")) {
        // Names longer than 12 code points are dropped and duplicates kept once.
        if (text::codePointLength(name) <= kHeadingNameMax && !h.cast.contains(name)) h.cast << name;
      }
      // Everything from "人物" on is removed before place and time are read.
      rest = rest.left(k);
      break;
    }
  }
  static const QStringList timeWords = {
      QStringLiteral("清晨"), QStringLiteral("凌晨"), QStringLiteral("早晨"), QStringLiteral("早"),
      QStringLiteral("上午"), QStringLiteral("中午"), QStringLiteral("午后"), QStringLiteral("下午"),
      QStringLiteral("黄昏"), QStringLiteral("傍晚"), QStringLiteral("夜"),   QStringLiteral("夜晚"),
      QStringLiteral("深夜"), QStringLiteral("午夜"), QStringLiteral("白天"), QStringLiteral("日"),
      QStringLiteral("雨夜"), QStringLiteral("雪夜"), QStringLiteral("雨"),   QStringLiteral("雪"),
      QStringLiteral("阴"),   QStringLiteral("晴"),   QStringLiteral("暮"),   QStringLiteral("晨")};
  QStringList place;
  bool haveTime = false;
  bool haveIo = false;
  // Pieces are split at U+3000, tab and both bars, then at slashes; an ASCII space does not split,
  // so "客厅 夜" stays one piece and lands in place.
  for (const QString& piece : splitAt(rest, u"\u3000\t|｜")) {
    for (const QString& p : splitAt(piece, u"/／")) {
      // Only the first time word is taken: "夜/雨" gives time "夜" while "雨" goes to place.
      if (!haveTime && timeWords.contains(p)) {
        h.time = p;
        haveTime = true;
      } else if (!haveIo && (p == u"内景" || p == u"外景" || p == u"内外景" || p == u"内" || p == u"外" ||
                             p == u"内外")) {
        h.io = p.endsWith(u'景') ? p.chopped(1) : p;
        haveIo = true;
      } else {
        place << p;
      }
    }
  }
  // Remaining pieces join with ASCII spaces, cut to 40 code points.
  h.place = text::leftCodePoints(place.join(u' '), kPlaceMax);
  return h;
}

std::optional<QString> actLabel(QStringView paragraph) {
  // The expression runs only for lines holding "幕".
  if (!paragraph.contains(u'幕')) return std::nullopt;  // the common case, without the expression
  static const QRegularExpression act(
      QStringLiteral(
          "^【?(第[零〇一二三四五六七八九十百两0-9０-９]+幕|幕[零〇一二三四五六七八九十百两0-9０-９]+)】?"
          "(?:[\\s：:](.*))?$"),
      QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch m = act.match(paragraph.trimmed().toString());
  if (!m.hasMatch()) return std::nullopt;
  const QString title = m.captured(2).trimmed();
  // "【第二幕】 重逢" gives "第二幕 重逢"; "第二幕开始了" does not match, since the title needs a space or colon
  // before it.
  return title.isEmpty() ? m.captured(1) : m.captured(1) + u' ' + title;
}

QStringList speakers(const QStringList& paragraphs) {
  QStringList names;
  for (const QString& p : paragraphs) {
    // At most 12 distinct speakers, in order of their first speech.
    if (names.size() >= kSpeakersMax) break;
    const auto speech = speechOf(p, kSpeakerMax);
    if (speech && !names.contains(speech->first)) names << speech->first;
  }
  return names;
}

SceneSheet buildSheet(const WorkDoc& doc, const BlockTextReader& read) {
  SceneSheet sheet;
  QString act;  // carries across episodes until the next act heading
  int epNo = 0;
  for (const Volume& v : doc.volumes) {
    for (const Chapter& c : v.chapters) {
      if (c.temporary) continue;
      Episode ep;
      ep.chapterId = c.id;
      ep.title = c.title;
      ep.volTitle = v.title;
      ep.epNo = ++epNo;
      // Taken before this chapter appends any scene, so it indexes the episode's first scene in
      // sheet.scenes.
      ep.firstScene = int(sheet.scenes.size());
      // A given reader supplies the block text; otherwise it comes from the chapter HTML.
      const QString blockText = read ? read(c) : search::blockText(c.content);
      const QStringList lines = sheetLines(blockText);

      const QString actBefore = act;
      QString firstAct;
      QStringList body;     // the current scene's paragraphs
      QStringList content;  // every paragraph that is not a heading or act line
      Scene* cur = nullptr;
      // Closes the open scene: its count, first line and, when its heading named nobody, the
      // speakers of its body as cast.
      const auto close = [&] {
        if (!cur) return;
        cur->words = charsOf(body);
        cur->first = firstOf(body);
        if (cur->cast.isEmpty()) cur->cast = speakers(body);
        body.clear();
      };
      for (const QString& line : lines) {
        // Every line counts toward the episode, headings and act lines included.
        ep.words += text::charCount(line);
        if (isHeadingLine(line)) {
          close();
          Scene s;
          s.header = headerOf(line);
          const Heading h = parseHeading(s.header);
          s.place = h.place;
          s.time = h.time;
          s.io = h.io;
          s.cast = h.cast;
          s.act = act;
          s.sceneIndex = ep.sceneCount++;
          sheet.scenes.append(s);
          // The pointer into sheet.scenes is only used until the next append, which always comes
          // after close(), so growth of the list never leaves it dangling.
          cur = &sheet.scenes.back();
          continue;
        }
        // An act line changes the act for later headings in this and following chapters and is
        // neither body nor content.
        if (auto label = actLabel(line)) {
          act = *label;
          if (firstAct.isEmpty()) firstAct = *label;
          continue;
        }
        if (line.isEmpty()) continue;
        content << line;
        // Lines before the first heading go into content only, used if the chapter turns out to
        // have no heading.
        if (cur) body << line;
      }
      close();
      // A chapter without headings becomes a single scene covering the whole chapter and is marked
      // untagged; its act is the first act line in it, else the act carried in.
      if (ep.sceneCount == 0) {
        Scene s;
        s.words = ep.words;
        s.first = firstOf(content);
        s.cast = speakers(content);
        s.act = firstAct.isEmpty() ? actBefore : firstAct;
        ep.sceneCount = 1;
        ep.untagged = true;
        sheet.scenes.append(s);
      }
      for (int i = ep.firstScene; i < sheet.scenes.size(); ++i) {
        Scene& s = sheet.scenes[i];
        s.chapterId = c.id;
        s.epNo = ep.epNo;
        s.chapterTitle = c.title;
        s.volTitle = v.title;
        // no is the number within the episode, order the index in sheet.scenes that filterScenes
        // returns.
        s.no = s.sceneIndex + 1;
        s.order = i;
      }
      sheet.episodes.append(ep);
    }
  }

  Totals& t = sheet.totals;
  t.eps = int(sheet.episodes.size());
  t.scenes = int(sheet.scenes.size());
  for (const Episode& ep : sheet.episodes) {
    t.words += ep.words;
    if (ep.untagged) ++t.untaggedEps;
  }
  // Rounded to one decimal: 25 scenes over 7 episodes gives 3.6; words per scene round to a whole
  // number.
  t.scenesPerEp = t.eps > 0 ? std::round(double(t.scenes) * 10.0 / t.eps) / 10.0 : 0.0;
  t.wordsPerScene = t.scenes > 0 ? qRound64(double(t.words) / t.scenes) : 0;

  struct Tally {
    int scenes = 0;
    int eps = 0;
    int lastEp = 0;
  };
  QHash<QString, Tally> tally;
  QStringList names;
  for (const Scene& s : sheet.scenes) {
    for (const QString& name : s.cast) {
      auto it = tally.find(name);
      if (it == tally.end()) {
        it = tally.insert(name, {});
        names << name;
      }
      ++it->scenes;
      // Scenes run in episode order, so counting changes of epNo counts each episode once per
      // name.
      if (it->lastEp != s.epNo) {
        it->lastEp = s.epNo;
        ++it->eps;
      }
    }
  }
  for (const QString& name : names) sheet.cast.append({name, tally[name].scenes, tally[name].eps});
  // Most scenes first; ties by name in QString order.
  std::sort(sheet.cast.begin(), sheet.cast.end(), [](const CastStat& a, const CastStat& b) {
    return a.scenes != b.scenes ? a.scenes > b.scenes : a.name < b.name;
  });
  return sheet;
}

QList<int> filterScenes(const SceneSheet& sheet, const QString& person, const QString& keyword) {
  const QString key = keyword.trimmed();
  // Chinese has no case: the case-blind comparison, several times slower, only when it matters.
  const Qt::CaseSensitivity cs = key.toLower() == key.toUpper() ? Qt::CaseSensitive : Qt::CaseInsensitive;
  QList<int> out;
  for (const Scene& s : sheet.scenes) {
    // The person must equal one cast name exactly.
    if (!person.isEmpty() && !s.cast.contains(person)) continue;
    if (!key.isEmpty()) {
      bool hit = s.place.contains(key, cs) || s.header.contains(key, cs) || s.first.contains(key, cs);
      for (qsizetype i = 0; !hit && i < s.cast.size(); ++i) hit = s.cast[i].contains(key, cs);
      if (!hit) continue;
    }
    out << s.order;
  }
  return out;
}

QStringList sceneParagraphs(QStringView blockText, int sceneIndex) {
  const QStringList lines = sheetLines(blockText);
  const bool tagged = std::any_of(lines.begin(), lines.end(), isHeadingLine);
  // Lines before the first heading belong to no scene, unless there is no heading at all.
  int seen = tagged ? -1 : 0;
  QStringList out;
  for (const QString& line : lines) {
    if (isHeadingLine(line)) {
      // Once the heading after the wanted scene appears, nothing further can belong to it.
      if (++seen > sceneIndex) break;
      continue;
    }
    // Empty and act lines are left out, as in buildSheet's scene bodies.
    if (seen == sceneIndex && !line.isEmpty() && !actLabel(line)) out << line;
  }
  return out;
}

QList<SkeletonLine> skeleton(const QString& header, const QStringList& paragraphs) {
  QList<SkeletonLine> out;
  if (!header.isEmpty()) out.append({SkeletonLine::Heading, {}, header});
  for (const QString& p : paragraphs) {
    if (p.isEmpty()) continue;
    // Speech allows names of up to 12 code points; every other paragraph is action.
    if (const auto speech = speechOf(p, kSkeletonWhoMax))
      out.append({SkeletonLine::Speech, speech->first, speech->second});
    else
      out.append({SkeletonLine::Action, {}, p});
  }
  return out;
}

QString rebuildHeading(const QString& place, const QString& time, const QString& io, const QString& people) {
  QStringList parts;
  for (const QString& p : {place.trimmed(), time.trimmed(), io.trimmed()})
    if (!p.isEmpty()) parts << p;
  const QStringList names = splitAt(people, u"、，,／/");
  QString out = QStringLiteral("△ ") + parts.join(kIdeoSpace);
  if (!names.isEmpty()) {
    if (!parts.isEmpty()) out += kIdeoSpace;
    out += QStringLiteral("人物：") + names.join(u'、');
  }
  return out;
}

std::optional<QString> replaceHeading(const QString& html, int sceneIndex, const QString& expectedHeader,
                                      const QString& heading) {
  QTextDocument doc;
  chapterhtml::read(&doc, html);
  const QVector<editor::SceneSpan> spans = editor::sceneSpans(&doc);
  // A scene index outside the document's scenes gives nullopt.
  if (sceneIndex < 0 || sceneIndex >= spans.size()) return std::nullopt;
  const QTextBlock block = doc.findBlockByNumber(spans[sceneIndex].firstBlock);
  QString now = block.text();
  now.replace(QChar(0x00A0), u' ');
  // The heading must still read as expected, so a sheet built from older text cannot overwrite a
  // heading that has since changed.
  if (headerOf(now.trimmed()) != expectedHeader.trimmed()) return std::nullopt;
  QTextCursor c(&doc);
  c.setPosition(editor::blockStart(block));
  c.setPosition(editor::blockEnd(block), QTextCursor::KeepAnchor);
  c.insertText(heading);
  return chapterhtml::write(&doc);
}

QString thousands(qint64 n) {
  QString digits = QString::number(n < 0 ? -n : n);
  // Commas are inserted from the right in steps of three: 1234567 becomes "1,234,567".
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
  return n < 0 ? u'-' + digits : digits;
}

QStringList summaryLines(const SceneSheet& sheet, const QDateTime& localNow) {
  const Totals& t = sheet.totals;
  QStringList lines{QStringLiteral("%1 集 · %2 场 · %3 字").arg(t.eps).arg(t.scenes).arg(thousands(t.words)),
                    QStringLiteral("每集平均 %1 场 · 每场平均 %2 字")
                        .arg(oneDecimal(t.scenesPerEp), thousands(t.wordsPerScene))};
  // Listed only when some episode had no headings.
  if (t.untaggedEps > 0)
    lines << QStringLiteral("有 %1 集没写 △ 场景头，按「整集一场」统计").arg(t.untaggedEps);
  lines << QStringLiteral("生成时间 %1").arg(localNow.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  return lines;
}

QString sheetMarkdown(const QString& workTitle, const SceneSheet& sheet, const QDateTime& localNow) {
  QStringList out;
  out << QStringLiteral("# 《%1》场次表").arg(titleOrUnnamed(workTitle)) << QString();
  // The summary lines become a Markdown block quote.
  for (const QString& line : summaryLines(sheet, localNow)) out << QStringLiteral("> ") + line;
  out << QString() << QStringLiteral("## 分集总览") << QString();
  out << mdRow({QStringLiteral("集"), QStringLiteral("集名"), QStringLiteral("场数"), QStringLiteral("字数")})
      << mdRule(4);
  for (const Episode& ep : sheet.episodes)
    out << mdRow({QString::number(ep.epNo), ep.title, QString::number(ep.sceneCount), thousands(ep.words)});
  for (const Episode& ep : sheet.episodes) {
    out << QString()
        << QStringLiteral("## 第 %1 集 · %2（%3 场 / %4 字）")
               .arg(ep.epNo)
               .arg(ep.title)
               .arg(ep.sceneCount)
               .arg(thousands(ep.words))
        << QString();
    out << mdRow({QStringLiteral("#"), QStringLiteral("场景"), QStringLiteral("时间"), QStringLiteral("内外"),
                  QStringLiteral("人物"), QStringLiteral("字数"), QStringLiteral("摘要")})
        << mdRule(7);
    // Relies on each episode's scenes being contiguous in sheet.scenes.
    for (int i = ep.firstScene; i < ep.firstScene + ep.sceneCount; ++i)
      out << mdRow(sceneRow(sheet.scenes[i]));
  }
  out << QString() << QStringLiteral("## 人物出场") << QString();
  out << mdRow({QStringLiteral("人物"), QStringLiteral("场次"), QStringLiteral("出现集数")}) << mdRule(3);
  for (const CastStat& c : sheet.cast)
    out << mdRow({c.name, QString::number(c.scenes), QString::number(c.eps)});
  out << QString();
  return out.join(u'\n');
}

exchange::docx::Document sheetDocx(const QString& workTitle, const SceneSheet& sheet,
                                   const QDateTime& localNow) {
  using namespace exchange::docx;
  const QString title = titleOrUnnamed(workTitle);
  Document d;
  d.title = title + QStringLiteral("-场次表");
  d.creator = QStringLiteral("笺舟");
  d.created = localNow;
  d.marginTwips = 1134;
  ParagraphStyle head{QStringLiteral("ScTitle"), QStringLiteral("场次表标题")};
  head.align = Align::Center;
  head.size = 36;
  head.bold = true;
  head.after = 240;
  ParagraphStyle summary{QStringLiteral("ScSummary"), QStringLiteral("场次表摘要")};
  summary.align = Align::Center;
  summary.size = 18;
  summary.color = QStringLiteral("666666");
  ParagraphStyle section{QStringLiteral("ScHeading"), QStringLiteral("场次表小标题")};
  section.size = 26;  // bold by run: the counts after an episode's title are not
  section.before = 240;
  section.after = 120;
  ParagraphStyle cell{QStringLiteral("ScCell"), QStringLiteral("场次表单元格")};
  cell.size = 18;
  d.styles = {head, summary, section, cell};

  // Every table shares the cell style and margins; widths, header repetition and percentage width
  // vary.
  const auto newTable = [&](QList<int> widths, bool repeat, int pct) {
    Table t;
    t.widths = std::move(widths);
    t.styleId = cell.id;
    t.cellMarginV = 50;
    t.cellMarginH = 70;
    t.repeatHeader = repeat;
    t.widthPct = pct;
    return t;
  };
  // The table goes into d.tables and a paragraph pointing at its index keeps it in document order.
  const auto place = [&](Table t) {
    d.tables.append(std::move(t));
    Paragraph p;
    p.table = int(d.tables.size()) - 1;
    d.paragraphs.append(p);
  };
  const auto cells = [](const QStringList& texts) {
    QList<QStringList> row;
    for (const QString& s : texts) row.append(QStringList{s});
    return row;
  };

  d.paragraphs.append({head.id, QStringLiteral("《%1》场次表").arg(title)});
  for (const QString& line : summaryLines(sheet, localNow)) d.paragraphs.append({summary.id, line});

  const auto sectionHead = [&](const QString& text) {
    Paragraph p;
    p.styleId = section.id;
    p.runs = {Run{text, true}};
    d.paragraphs.append(p);
  };
  sectionHead(QStringLiteral("分集总览"));
  Table overview = newTable({900, 4600, 1000, 1200}, false, 100);
  overview.rows.append(
      cells({QStringLiteral("集"), QStringLiteral("集名"), QStringLiteral("场数"), QStringLiteral("字数")}));
  for (const Episode& ep : sheet.episodes)
    overview.rows.append(
        cells({QString::number(ep.epNo), ep.title, QString::number(ep.sceneCount), thousands(ep.words)}));
  place(overview);

  for (const Episode& ep : sheet.episodes) {
    Paragraph h;
    h.styleId = section.id;
    // The counts follow an ideographic space in a smaller grey run that is not bold.
    Run count{QStringLiteral("　%1 场 / %2 字").arg(ep.sceneCount).arg(thousands(ep.words))};
    count.size = 18;
    count.color = QStringLiteral("808080");
    h.runs = {Run{QStringLiteral("第 %1 集 · %2").arg(ep.epNo).arg(ep.title), true}, count};
    d.paragraphs.append(h);
    // Episode tables repeat their header row, so a long one carries it onto each page.
    Table t = newTable({600, 1600, 800, 700, 2000, 800, 3138}, true, 100);
    t.rows.append(
        cells({QStringLiteral("#"), QStringLiteral("场景"), QStringLiteral("时间"), QStringLiteral("内外"),
               QStringLiteral("人物"), QStringLiteral("字数"), QStringLiteral("摘要")}));
    for (int i = ep.firstScene; i < ep.firstScene + ep.sceneCount; ++i)
      t.rows.append(cells(sceneRow(sheet.scenes[i])));
    place(t);
  }

  sectionHead(QStringLiteral("人物出场"));
  Table cast = newTable({3000, 1200, 1600}, false, 60);
  cast.rows.append(cells({QStringLiteral("人物"), QStringLiteral("场次"), QStringLiteral("出现集数")}));
  // The docx lists at most 200 cast rows, while the Markdown lists all.
  for (int i = 0; i < sheet.cast.size() && i < kDocxCastMax; ++i) {
    const CastStat& c = sheet.cast[i];
    cast.rows.append(cells({c.name, QString::number(c.scenes), QString::number(c.eps)}));
  }
  place(cast);
  d.paragraphs.append({QString(), QString()});  // a document may not end on a table
  return d;
}

QString sheetFileName(const QString& workTitle, const QDateTime& localNow, const QString& format) {
  // The time part is local time as yyyyMMdd-HHmm.
  return QStringLiteral("%1-场次表-%2.%3")
      .arg(exchange::exportNameBase(workTitle), localNow.toString(QStringLiteral("yyyyMMdd-HHmm")), format);
}

host::Result<QString> exportSheet(const QString& workTitle, const SceneSheet& sheet, const QString& format,
                                  const QDateTime& localNow, const exchange::ExportWriter& writer) {
  using R = host::Result<QString>;
  if (!writer.saveFile) return R::failure(kNoDisk);
  // Every episode has at least one scene, so an empty list means no non-temporary chapters.
  if (sheet.scenes.isEmpty()) return R::failure(kNoScenes);
  // Any format other than "md" produces docx.
  const bool md = format == u"md";
  QByteArray bytes;
  if (md) {
    bytes = sheetMarkdown(workTitle, sheet, localNow).toUtf8();
  } else {
    const auto docx = exchange::docx::write(sheetDocx(workTitle, sheet, localNow));
    if (!docx) return R::failure(docx.error());
    bytes = docx.value();
  }
  return writer.saveFile(
      sheetFileName(workTitle, localNow, md ? QStringLiteral("md") : QStringLiteral("docx")), bytes,
      tasks::CancelToken());
}

}  // namespace penvale::scenes
