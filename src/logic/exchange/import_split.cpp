/*
 * Splits manuscript text into volumes and chapters for import, and turns the result into store
 * volumes and preview rows. splitText works in passes over the lines: it drops the BOM, unifies
 * line ends, takes the title line of the program's own export, marks Markdown headings and blanks
 * category titles at the top. It then walks the lines, opening volumes and chapters at marked or
 * plausible heading lines and gathering paragraphs between them. Afterwards it collapses blank
 * runs, drops empty volumes and collects totals and warnings. The patterns are built once as
 * function statics.
 */
#include "logic/exchange/import_split.h"

#include <QRegularExpression>

#include "core/text.h"
#include "core/titles.h"
#include "logic/exchange/export_render.h"

namespace penvale::exchange {

namespace {

// N: digits, full-width digits or Chinese numerals. Up to 8, not 6: chapter 1234 is
// "第一千二百三十四章" (7), and books past a thousand chapters are common.
#define PV_N "[0-9０-９一二三四五六七八九十百千零〇两]{1,8}"

// UseUnicodePropertiesOption lets \s match Unicode white space such as U+3000; optimize compiles
// the pattern up front rather than on first match.
QRegularExpression make(const QString& pattern) {
  QRegularExpression r(pattern, QRegularExpression::UseUnicodePropertiesOption);
  r.optimize();
  return r;
}

const QRegularExpression& novelVolumeRe() {
  // Novel volumes take three forms: "第…卷/部/篇", "卷…" or "…卷". An optional separator may follow, and
  // the rest of the line is capture group 1.
  static const QRegularExpression r = make(QStringLiteral(u"^(?:第\\s*" PV_N "\\s*[卷部篇]|卷\\s*" PV_N
                                                          "|" PV_N "\\s*卷)\\s*[：:·\\-—、.．]?\\s*(.*)$"));
  return r;
}

const QRegularExpression& scriptVolumeRe() {
  // Script volumes also accept 集 and "卷…集/大", but not the bare "N卷" form that novels allow.
  static const QRegularExpression r = make(QStringLiteral(u"^(?:第\\s*" PV_N "\\s*[集卷部篇]|卷\\s*" PV_N
                                                          "\\s*[集大]?)\\s*[：:·\\-—、.．]?\\s*(.*)$"));
  return r;
}

const QRegularExpression& chapterRe() {
  static const QRegularExpression r =
      make(QStringLiteral(u"^(?:第\\s*" PV_N "\\s*[章回节话集场]|" PV_N
                          "\\s*[、.．]\\s*\\S|序章|序|楔子|引子|尾声|结局|终章|大结局|后记|番外\\s*(?:" PV_N
                          ")?)\\s*[：:·\\-—、]?\\s*(.*)$"));
  return r;
}

const QRegularExpression& strongNumberedRe() {
  // No separator is required after the marker, so "第十章开始" counts as strong.
  static const QRegularExpression r = make(QStringLiteral(u"^第\\s*" PV_N "\\s*[章回节话集场]"));
  return r;
}

const QRegularExpression& strongNamedRe() {
  static const QRegularExpression r =
      make(QStringLiteral(u"^(?:序章|楔子|引子|尾声|结局|终章|大结局|后记|番外\\s*[0-9一二三四五六七八九十]*)"
                          u"(?:\\s|$|[：:·—-])"));
  return r;
}

const QRegularExpression& categoryRe() {
  static const QRegularExpression r =
      make(QStringLiteral(u"^(?:作品相关|作品简介|内容简介|正文|目录|大纲|细纲|人物|设定|创作相关)$"));
  return r;
}

const QRegularExpression& markdownHeadingRe() {
  // One to four # then white space; "##### x" and "#tag" are not headings.
  static const QRegularExpression r = make(QStringLiteral("^(#{1,4})\\s+(.+)$"));
  return r;
}

// A heading that the plausibility rules turned down: the numbered or named start is
// followed by a separator or the end, so "第二场比赛开始了" and "第三部分" are not counted.
const QRegularExpression& headingStartRe() {
  static const QRegularExpression r =
      make(QStringLiteral(u"^(?:第\\s*" PV_N "\\s*[卷部篇章回节话集场]|序章|楔子|引子|尾声|结局|终章|大结局|"
                          "后记|番外\\s*(?:" PV_N u")?)(?:\\s|$|[：:·—\\-、.．])"));
  return r;
}

#undef PV_N

bool isStrongChapter(const QString& trimmedLine) {
  // Most lines are body text: a look at the first character spares them two matches.
  static const QString starts = QStringLiteral(u"第序楔引尾结终大后番");
  // "第一章" starts with 第 and goes on to the patterns; "他说" is rejected on its first character.
  if (trimmedLine.isEmpty() || !starts.contains(trimmedLine.front())) return false;
  return strongNumberedRe().match(trimmedLine).hasMatch() || strongNamedRe().match(trimmedLine).hasMatch();
}

// JavaScript-style trim: white space including U+3000 and U+FEFF.
QString trimLine(const QString& s) {
  // Trims both ends and returns s itself when there was nothing to trim.
  qsizetype b = 0, e = s.size();
  auto space = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
  while (b < e && space(s.at(b))) ++b;
  while (e > b && space(s.at(e - 1))) --e;
  return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

void stripTrailing(QString& s) {
  qsizetype e = s.size();
  while (e > 0) {
    const QChar c = s.at(e - 1);
    // Only space, tab and ideographic space are stripped, and only at the end, so leading
    // indentation survives.
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QChar(0x3000)) break;
    --e;
  }
  if (e != s.size()) s.truncate(e);
}

bool hasText(const QStringList& paras) {
  for (const QString& p : paras) {
    if (!p.isEmpty()) return true;
  }
  return false;
}

enum class Mark { None, Volume, Chapter };

qint64 parasChars(const QStringList& paras) {
  qint64 n = 0;
  for (const QString& p : paras) n += text::charCount(p);
  return n;
}

}  // namespace

QString exportBaseOf(const QString& fileName) {
  // The base is whatever precedes a dash, eight digits, a dash, four digits and a txt/md/docx
  // extension: "书名-12345678-1234.txt" gives "书名"; any other name gives an empty string.
  static const QRegularExpression own(QStringLiteral("^(.+)-[0-9]{8}-[0-9]{4}\\.(?:txt|md|docx)$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = own.match(fileName);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString titleFromFileName(const QString& fileName) {
  static const QRegularExpression ext(QStringLiteral("\\.(?:txt|md|markdown|docx)$"),
                                      QRegularExpression::CaseInsensitiveOption);
  // Strips a chapter-count suffix and everything after it: "书名_共120章完本" becomes "书名".
  static const QRegularExpression count(QStringLiteral(u"[_\\-—]?共?[0-9]+章.*$"));
  const QString base = exportBaseOf(fileName);
  QString t = base.isEmpty() ? fileName : base;
  t.remove(ext);
  t.remove(count);
  t = titles::normalizeTitle(trimLine(t));
  // A name that trims to nothing falls back to kImportedTitle.
  return t.isEmpty() ? kImportedTitle : t;
}

bool isVolumeHeading(const QString& line, const QString& kind) {
  // The script pattern only for kKindScript; every other kind uses the novel pattern.
  return (kind == kKindScript ? scriptVolumeRe() : novelVolumeRe()).match(line).hasMatch();
}

bool isChapterHeading(const QString& line) { return chapterRe().match(line).hasMatch(); }

// The length limit is 40 code points for strong chapters and 30 for others. Others also must not
// end in sentence punctuation, and a line with a comma must be at most 18 long. So a 20-character
// line containing "，" is refused unless it is a strong chapter.
bool isPlausibleHeading(const QString& line) {
  if (line.isEmpty()) return false;
  const qsizetype len = text::codePointLength(line);
  if (len > 40) return false;
  if (isStrongChapter(line)) return true;
  if (len > 30) return false;
  static const QString enders = QStringLiteral(u"。！？!?…；;");
  if (enders.contains(line.back())) return false;
  const bool comma = line.contains(QChar(0xFF0C)) || line.contains(QLatin1Char(','));
  return !(comma && len > 18);
}

bool splitText(const QString& input, const QString& fileName, const QString& kind, ParsedFile* out,
               const ParseControl& control) {
  *out = ParsedFile{};
  out->fileName = fileName;
  out->title = titleFromFileName(fileName);
  const bool script = kind == kKindScript;
  // The volume that chapters fall into before any volume heading, and that holds a preface when no
  // chapter exists.
  const QString defaultVolume = script ? QStringLiteral("第一集") : QStringLiteral("第一卷");

  // 1. lines without a BOM, line ends unified, trailing blanks stripped
  QString textCopy = input;
  if (textCopy.startsWith(QChar(0xFEFF))) textCopy.remove(0, 1);
  // CRLF is replaced before lone CR, so "\r\n" yields one line break rather than two.
  textCopy.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  textCopy.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = textCopy.split(QLatin1Char('\n'));
  textCopy.clear();
  // marks runs parallel to lines, index for index: the Markdown pass sets it and the split reads
  // it, so lines are cleared, never removed.
  std::vector<Mark> marks(size_t(lines.size()), Mark::None);

  // 1b. our own export starts with the work title ("# {title}" in Markdown); taken as the
  // title rather than as text of the first chapter
  if (const QString base = exportBaseOf(fileName); !base.isEmpty()) {
    // Only the first non-blank line is checked; it is cleared rather than removed to keep marks
    // aligned.
    for (QString& line : lines) {
      QString t = trimLine(line);
      if (t.isEmpty()) continue;
      if (t.startsWith(QLatin1String("# "))) t = trimLine(t.mid(2));
      // The line counts as the title only when it maps to the same export name base as the file
      // name.
      if (!t.isEmpty() && exportNameBase(t) == base) {
        out->title = titles::normalizeTitle(t);
        line.clear();
      }
      break;
    }
  }

  // 2. Markdown headings
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString& line = lines[i];
    // This loop visits every line, so trailing blanks are stripped from body text here too.
    stripTrailing(line);
    if (!line.startsWith(QLatin1Char('#'))) continue;
    const auto m = markdownHeadingRe().match(line);
    if (!m.hasMatch()) continue;
    // The line is replaced by the heading text without its #s; a heading that trims to nothing
    // stays unmarked.
    line = trimLine(m.captured(2));
    if (!line.isEmpty()) marks[size_t(i)] = isVolumeHeading(line, kind) ? Mark::Volume : Mark::Chapter;
  }
  if (control.stopped()) return false;
  control.report(10);

  // 3. category titles (作品相关, 目录 …) at the top of platform exports
  {
    qsizetype first = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString t = trimLine(lines.at(i));
      if (t.isEmpty()) continue;
      if (marks[size_t(i)] != Mark::None || isStrongChapter(t) || isVolumeHeading(t, kind) ||
          text::codePointLength(t) > 6) {
        first = i;
        break;
      }
    }
    int blanked = 0;
    for (qsizetype i = 0; i < first; ++i) {
      const QString t = trimLine(lines.at(i));
      if (!t.isEmpty() && categoryRe().match(t).hasMatch()) {
        lines[i].clear();
        marks[size_t(i)] = Mark::None;
        ++blanked;
      }
    }
    if (blanked > 0)
      out->warnings << QStringLiteral("开头的 %1 行分类标题（作品相关 / 大纲 之类）已忽略").arg(blanked);
  }

  // 4. split
  QList<ParsedVolume>& volumes = out->volumes;
  QStringList pending;
  QStringList preface;
  bool inChapter = false;
  int lookalikes = 0;   // plausible chapter headings that are not volume headings
  int missedCount = 0;  // heading-like lines the plausibility rules turned down
  QStringList missed;   // the first of them

  // Text after a volume heading with no chapter before the next volume or the end becomes a
  // chapter named 正文.
  auto bodyFromPending = [&] {
    if (volumes.isEmpty()) return;
    ParsedVolume& v = volumes.last();
    if (v.chapters.isEmpty() && hasText(pending))
      v.chapters.append(ParsedChapter{QStringLiteral("正文"), pending, 0});
  };
  // The previous volume's pending text is flushed before the new volume opens; inChapter false
  // sends the following lines to pending.
  auto startVolume = [&](const QString& title) {
    bodyFromPending();
    pending.clear();
    inChapter = false;
    volumes.append(ParsedVolume{titles::withoutControls(title), {}});
  };
  // A chapter before any volume heading opens the default volume; pending lines become this
  // chapter's opening paragraphs.
  auto startChapter = [&](const QString& title) {
    if (volumes.isEmpty()) volumes.append(ParsedVolume{defaultVolume, {}});
    ParsedChapter ch{titles::withoutControls(title), {}, 0};
    if (hasText(pending)) ch.paras = pending;
    pending.clear();
    volumes.last().chapters.append(std::move(ch));
    inChapter = true;
  };

  const qsizetype total = lines.size();
  for (qsizetype i = 0; i < total; ++i) {
    if ((i & 0xFFF) == 0 && i > 0) {
      if (control.stopped()) return false;
      control.report(10 + int(80 * i / total));
    }
    const QString t = trimLine(lines.at(i));
    const Mark mark = marks[size_t(i)];
    bool volumeLike = false, chapterLike = false;
    // Pattern matches run only on plausible lines, so a long sentence beginning with "第三章" stays
    // text.
    if (isPlausibleHeading(t)) {
      volumeLike = isVolumeHeading(t, kind);
      chapterLike = !volumeLike && isChapterHeading(t);
    }
    if (chapterLike) ++lookalikes;

    // A Markdown mark decides on its own; only unmarked lines fall back to the patterns.
    if (mark == Mark::Volume || (mark == Mark::None && volumeLike)) {
      startVolume(t);
      continue;
    }
    if (mark == Mark::Chapter || (mark == Mark::None && chapterLike)) {
      startChapter(t);
      continue;
    }
    // Turned-down heading-like lines are counted. A code point is at most two UTF-16 units, so
    // size() within twice the limit is a cheap pre-filter before the regex and the exact code
    // point count.
    if (!t.isEmpty() && t.size() <= kMissedHeadingMax * 2 && headingStartRe().match(t).hasMatch() &&
        text::codePointLength(t) <= kMissedHeadingMax) {
      if (missed.size() < kMissedExamples) missed << t;
      ++missedCount;
    }
    // Once a volume exists every line, blank ones included, goes to the current chapter or to
    // pending; before any volume only non-blank lines collect in preface.
    if (!volumes.isEmpty()) {
      if (inChapter)
        volumes.last().chapters.last().paras.append(t);
      else
        pending.append(t);
    } else if (!t.isEmpty()) {
      preface.append(t);
    }
  }
  lines.clear();
  bodyFromPending();
  pending.clear();
  // The preface joins the first chapter with a blank paragraph between. With no chapter anywhere
  // it becomes a chapter 开篇 (开场 for scripts) in a new default volume at the front.
  if (!preface.isEmpty()) {
    ParsedChapter* firstChapter = nullptr;
    for (ParsedVolume& v : volumes) {
      if (!v.chapters.isEmpty()) {
        firstChapter = &v.chapters.first();
        break;
      }
    }
    if (firstChapter) {
      QStringList paras = preface;
      paras.append(QString());
      paras.append(firstChapter->paras);
      firstChapter->paras = std::move(paras);
      out->warnings << QStringLiteral("开头有一段没有标题的正文，已并入第一章开头");
    } else {
      volumes.prepend(ParsedVolume{
          defaultVolume,
          {ParsedChapter{script ? QStringLiteral("开场") : QStringLiteral("开篇"), preface, 0}}});
    }
  }
  if (control.stopped()) return false;
  control.report(92);

  // 5. clean chapters; drop volumes left empty
  for (qsizetype vi = 0; vi < volumes.size();) {
    ParsedVolume& v = volumes[vi];
    QList<ParsedChapter> kept;
    kept.reserve(v.chapters.size());
    for (ParsedChapter& ch : v.chapters) {
      QStringList clean;
      clean.reserve(ch.paras.size());
      for (QString& p : ch.paras) {
        // Leading blanks are dropped and blank runs reduced to one, and a trailing blank is
        // removed below: ["", "a", "", "", "b", ""] becomes ["a", "", "b"].
        if (p.isEmpty() && (clean.isEmpty() || clean.last().isEmpty())) continue;
        clean.append(std::move(p));
      }
      if (!clean.isEmpty() && clean.last().isEmpty()) clean.removeLast();
      ch.paras = std::move(clean);
      ch.chars = parasChars(ch.paras);
      // A chapter with a title but no text is kept; it is counted in the empty-heading warning
      // below.
      if (!ch.paras.isEmpty() || !ch.title.isEmpty()) kept.append(std::move(ch));
    }
    v.chapters = std::move(kept);
    if (v.chapters.isEmpty()) {
      if (!v.title.isEmpty()) out->warnings << QStringLiteral("卷「%1」里没有正文，已跳过").arg(v.title);
      // vi is not advanced after a removal, so the next volume is not skipped.
      volumes.removeAt(vi);
    } else {
      ++vi;
    }
  }

  // 6. totals and warnings
  int empty = 0, oversized = 0;
  const ParsedChapter* longest = nullptr;
  for (const ParsedVolume& v : volumes) {
    for (const ParsedChapter& ch : v.chapters) {
      ++out->chapters;
      out->chars += ch.chars;
      if (ch.paras.isEmpty()) ++empty;
      // 12000 matches the "1.2 万字" of the warning; only chapters above it are counted and compared
      // for the longest.
      if (ch.chars > 12000) {
        ++oversized;
        if (!longest || ch.chars > longest->chars) longest = &ch;
      }
    }
  }
  if (empty > 0)
    out->warnings << QStringLiteral("有 %1 个标题下面没有正文（可能是目录页或空标题）").arg(empty);
  if (longest)
    out->warnings << QStringLiteral("有 %1 章超过 1.2 万字（最长的是「%2」%3 字），大概率漏切了章节标题")
                         .arg(oversized)
                         .arg(longest->title)
                         .arg(longest->chars);
  // Warns only when lookalikes exceed the chapters by more than 2: 10 lookalikes and 7 chapters
  // warn, 9 do not.
  if (lookalikes > out->chapters + 2)
    out->warnings << QStringLiteral("文件里有 %1 行像章标题，却只切出 %2 章，检查一下标题格式")
                         .arg(lookalikes)
                         .arg(out->chapters);
  if (missedCount > 0) {
    QStringList examples;
    for (const QString& m : missed) {
      // Examples are cut to kMissedExampleChars code points, with "…" added only when the cut
      // shortened them.
      const QString cut = text::leftCodePoints(m, kMissedExampleChars);
      examples << QStringLiteral("「%1」").arg(cut.size() < m.size() ? cut + QStringLiteral("…") : m);
    }
    out->warnings << QStringLiteral(
                         "有 %1 行像卷 / 章标题，但以句号等结尾或超过 40 字，没有当标题切开，例如%2")
                         .arg(missedCount)
                         .arg(examples.join(QString()));
  }
  if (volumes.isEmpty()) out->warnings << QStringLiteral("没识别到任何内容，确认文件不是空的");
  control.report(100);
  return true;
}

// The overload without control cannot be stopped, so its bool result carries nothing and is
// ignored.
ParsedFile splitText(const QString& text, const QString& fileName, const QString& kind) {
  ParsedFile out;
  splitText(text, fileName, kind, &out);
  return out;
}

QString parasToHtml(const QStringList& paras) {
  QString html;
  qsizetype size = 0;
  // 7 per paragraph is the length of "<p></p>"; escaped characters make the string grow past the
  // reserve.
  for (const QString& p : paras) size += p.size() + 7;
  html.reserve(size);
  for (const QString& p : paras) {
    html += QLatin1String("<p>");
    // Only &, < and > are escaped; each paragraph becomes one <p>, and a blank paragraph gives
    // "<p></p>".
    for (const QChar c : p) {
      switch (c.unicode()) {
        case '&':
          html += QLatin1String("&amp;");
          break;
        case '<':
          html += QLatin1String("&lt;");
          break;
        case '>':
          html += QLatin1String("&gt;");
          break;
        default:
          html += c;
      }
    }
    html += QLatin1String("</p>");
  }
  return html;
}

QList<Volume> toStoreVolumes(const QList<ParsedVolume>& volumes) {
  QList<Volume> out;
  out.reserve(volumes.size());
  for (const ParsedVolume& pv : volumes) {
    Volume v;
    v.title = pv.title;
    v.chapters.reserve(pv.chapters.size());
    for (const ParsedChapter& pc : pv.chapters) {
      Chapter ch;
      ch.title = pc.title;
      ch.content = parasToHtml(pc.paras);
      // chars comes from the split's count, not from the HTML.
      ch.chars = pc.chars;
      v.chapters.append(std::move(ch));
    }
    out.append(std::move(v));
  }
  return out;
}

QString PreviewVolume::moreText() const {
  return more > 0 ? QStringLiteral("…还有 %1 章").arg(more) : QString();
}

QList<PreviewVolume> preview(const ParsedFile& file) {
  QList<PreviewVolume> out;
  for (const ParsedVolume& v : file.volumes) {
    PreviewVolume p;
    p.title = v.title;
    p.chapters = int(v.chapters.size());
    for (qsizetype i = 0; i < v.chapters.size(); ++i) {
      const ParsedChapter& ch = v.chapters.at(i);
      p.chars += ch.chars;
      // Only the first kPreviewChapters chapters are listed; more counts the rest, and chapters
      // and chars cover all of them.
      if (i < kPreviewChapters) p.first.append({ch.title, ch.chars});
    }
    p.more = qMax(0, p.chapters - kPreviewChapters);
    out.append(std::move(p));
  }
  return out;
}

}  // namespace penvale::exchange
