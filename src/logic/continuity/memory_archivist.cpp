/*
 * Talks to a language-model archivist in two ways. The first is a per-chapter extraction: a user
 * prompt is built from the chapter text, and the answer's 【…】 sections are parsed into a summary
 * plus character, foreshadow, event and term rows. The second is foreshadow verification: open
 * foreshadows are grouped into batches, each with the digests of the chapters after its earliest
 * plant; the numbered verdicts are parsed, and the paid ones are applied to the memory. The two
 * system prompts are read from Qt resources once, after the resource is registered on first use.
 * The remaining helpers only format confirmation and result messages.
 */
#include "logic/continuity/memory_archivist.h"

#include <QRegularExpression>
#include <algorithm>
#include <mutex>

#include "core/resources.h"
#include "core/text.h"
#include "logic/workspace/numbering.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initMemoryPrompts() { Q_INIT_RESOURCE(memory_prompts); }

namespace penvale::continuity {

namespace {

// call_once makes the resource registration happen exactly once, even from several threads, and
// always before the first resource read.
QString archResource(const QString& path) {
  static std::once_flag once;
  std::call_once(once, initMemoryPrompts);
  return resources::text(path);
}

// Splits on the ASCII or full-width bar. Empty fields are kept, so positions such as f[3] stay
// aligned with the columns.
QStringList archFields(QStringView line) {
  QStringList out;
  for (QStringView f : line.split(QRegularExpression(QStringLiteral("[|｜]")))) out << f.trimmed().toString();
  return out;
}

// Splits on 、, the full-width comma or the ASCII comma, and drops blank names.
QStringList archNames(const QString& field) {
  QStringList out;
  for (const QString& n : field.split(QRegularExpression(QStringLiteral("[、，,]")), Qt::SkipEmptyParts)) {
    const QString t = n.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// A head is 【, one or more CJK ideographs, then 】 at the start of the line. A bracketed tag
// holding Latin letters or digits does not end a section.
bool archIsSectionHead(QStringView line) {
  static const QRegularExpression kHead(QStringLiteral("^【[\\x{4e00}-\\x{9fff}]+】"));
  return kHead.match(line).hasMatch();
}

// Brackets and both kinds of space are removed, so a head like "【 摘 要 】" still starts with the
// label it is compared against.
QString archLabelOf(QStringView line) {
  QString s = line.toString();
  s.remove(u'【');
  s.remove(u'】');
  s.remove(u' ');
  s.remove(u'\u3000');
  return s;
}

QString whoText(const QStringList& who) {
  return who.isEmpty() ? QString() : QStringLiteral("（涉及") + who.join(u'、') + u'）';
}

}  // namespace

// Static local: the resource is read once per process.
QString archivistSystemPrompt() {
  static const QString text = archResource(QStringLiteral(":/continuity/memory_archivist_system.txt"));
  return text;
}

QString verifySystemPrompt() {
  static const QString text = archResource(QStringLiteral(":/continuity/memory_verify_system.txt"));
  return text;
}

QString archivistUserText(bool script, const QString& title, const QString& plainText) {
  return (script ? QStringLiteral("这是剧本的一集正文。") : QStringLiteral("这是小说的一章正文。")) +
         QStringLiteral("\n章节标题：《") + title + QStringLiteral("》。\n\n") + plainText +
         QStringLiteral("\n\n按固定标记抽取。");
}

// The first group that matches wins, in the order dead, hurt, missing, alive. A field mentioning
// both 死 and 伤 is "dead", and anything unmatched is "unknown".
QString archivistState(QStringView f) {
  const auto any = [f](std::initializer_list<QStringView> words) {
    return std::any_of(words.begin(), words.end(), [f](QStringView w) { return f.contains(w); });
  };
  if (any({u"死", u"亡", u"殁", u"阵亡"})) return QStringLiteral("dead");
  if (any({u"伤", u"重伤", u"中毒"})) return QStringLiteral("hurt");
  if (any({u"失踪", u"不知所踪", u"下落不明"})) return QStringLiteral("missing");
  if (any({u"在世", u"活着", u"健在"})) return QStringLiteral("alive");
  return QStringLiteral("unknown");
}

// Only an empty summary fails. Missing character, foreshadow, event or term sections just leave
// those lists empty.
host::Result<ArchivistAnswer> parseArchivistAnswer(const QString& answer) {
  static const QStringList kLabels = {QStringLiteral("摘要"), QStringLiteral("人物"), QStringLiteral("伏笔"),
                                      QStringLiteral("事件"), QStringLiteral("术语")};
  QStringList lines;
  for (QStringView l : QStringView(answer).split(u'\n')) lines << l.trimmed().toString();
  const auto section = [&](const QString& label) {
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
      if (archLabelOf(lines[i]).startsWith(label)) {
        start = i;
        break;
      }
    if (start < 0) return out;
    // A head line may carry content after its tag ("【摘要】他来了").
    static const QRegularExpression kTag(QStringLiteral("^【[^】]*】"));
    QString rest = lines[start];
    rest.remove(kTag);
    if (lines[start].startsWith(u'【') && !rest.trimmed().isEmpty()) out << rest.trimmed();
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
      if (archIsSectionHead(lines[i])) break;
      if (!lines[i].isEmpty()) out << lines[i];
    }
    return out;
  };
  const auto rows = [&](const QString& label) {
    QList<QStringList> out;
    for (const QString& line : section(label)) {
      QStringList f = archFields(line);
      // Rows whose first field is empty or "无" are skipped. Padding to five fields lets the code
      // below index f[1] to f[4] without checks.
      if (f.isEmpty() || f[0].isEmpty() || f[0] == u"无") continue;
      while (f.size() < 5) f << QString();
      out << f;
    }
    return out;
  };

  ArchivistAnswer a;
  // The summary's lines are joined with no separator. A single leading and a single trailing
  // parenthesis, full-width or ASCII, are then stripped.
  QString summary = section(kLabels[0]).join(QString());
  if (summary.startsWith(u'（') || summary.startsWith(u'(')) summary.remove(0, 1);
  if (summary.endsWith(u'）') || summary.endsWith(u')')) summary.chop(1);
  a.summary = summary.trimmed();
  if (a.summary.isEmpty()) return host::Result<ArchivistAnswer>::failure(kNoSummaryError.toString());

  for (const QStringList& f : rows(kLabels[1]))
    a.chars.append({f[0], archNames(f[1]), f[2], archivistState(f[3]), f[4]});
  // A "疑似" prefix is stripped from the content; a row left with empty content is not added.
  static const QRegularExpression kMaybe(QStringLiteral("^疑似[:：]\\s*"));
  for (const QStringList& f : rows(kLabels[2])) {
    QString content = f[0];
    content.remove(kMaybe);
    if (!content.trimmed().isEmpty()) a.fs.append({content.trimmed(), archNames(f[1])});
  }
  for (const QStringList& f : rows(kLabels[3])) a.events.append({f[0], f[1], archNames(f[2])});
  for (const QStringList& f : rows(kLabels[4])) a.terms.append({f[0], f[1]});
  return host::Result<ArchivistAnswer>::success(a);
}

// Open foreshadows are sorted by plant chapter, then by id, so every run splits them into the same
// batches. Each batch numbers its items from 1; parseVerifyAnswer maps those numbers back through
// b.ids. The pointers refer into memory.fs and are used only while memory is unchanged.
QList<VerifyBatch> verifyBatches(const BookMemory& memory, const QStringList& chapterIds) {
  QList<const MemForeshadow*> open;
  for (const MemForeshadow& f : memory.fs)
    if (f.open()) open << &f;
  std::stable_sort(open.begin(), open.end(), [](const MemForeshadow* a, const MemForeshadow* b) {
    return a->plantCh != b->plantCh ? a->plantCh < b->plantCh : a->id < b->id;
  });
  QList<VerifyBatch> out;
  for (qsizetype from = 0; from < open.size(); from += kVerifyBatch) {
    VerifyBatch b;
    QString user = QStringLiteral("【待核对伏笔】\n");
    int earliest = open[from]->plantCh;
    for (qsizetype i = from; i < std::min(open.size(), from + kVerifyBatch); ++i) {
      const MemForeshadow& f = *open[i];
      earliest = std::min(earliest, f.plantCh);
      b.ids << f.id;
      user += QStringLiteral("%1. %2%3，第%4章埋\n")
                  .arg(b.ids.size())
                  .arg(f.content, whoText(f.who))
                  .arg(f.plantCh);
    }
    user += QStringLiteral("\n【埋设之后的章摘要】\n");
    int digests = 0;
    // Chapter number n maps to chapterIds[n-1]. The range starts at chapter 1 even when plantCh is
    // 0, and it stops at the end of the book. Chapters without a digest are skipped, and summaries
    // are cut to 60 code points.
    for (int n = std::max(1, earliest); n < earliest + kVerifySpan && n <= chapterIds.size(); ++n) {
      const auto it = memory.chapters.constFind(chapterIds[n - 1]);
      if (it == memory.chapters.constEnd()) continue;
      user +=
          QStringLiteral("第%1章《%2》：%3\n").arg(n).arg(it->title, text::leftCodePoints(it->summary, 60));
      ++digests;
    }
    if (digests == 0) user += QStringLiteral("（埋设之后还没有已建的章摘要）\n");
    user += QStringLiteral("\n按格式逐条判断。");
    b.user = user;
    out << b;
  }
  return out;
}

// Only lines of the form "n. verdict|chapter|note" with n inside the batch are read. The first
// recognised verdict per number counts. The result is nullopt when no line could be classified,
// and an empty list when every item is judged still open.
std::optional<QList<VerifyVerdict>> parseVerifyAnswer(const QString& answer, const VerifyBatch& batch) {
  static const QRegularExpression kLine(QStringLiteral("^(\\d+)\\s*[.、|｜:：]\\s*(.*)$"));
  static const QRegularExpression kChapter(QStringLiteral("(\\d+|[零〇一二两三四五六七八九十百千]+)"));
  QList<VerifyVerdict> out;
  QSet<int> seen;
  for (QStringView raw : QStringView(answer).split(u'\n')) {
    const QRegularExpressionMatch m = kLine.match(raw.trimmed());
    if (!m.hasMatch()) continue;
    const int n = m.capturedView(1).toInt();
    if (n < 1 || n > batch.ids.size() || seen.contains(n)) continue;
    const QStringList f = archFields(m.capturedView(2));
    const QString verdict = f.value(0);
    // "未回收" contains 回收: the words that keep an item open are tested first.
    const bool open = verdict.contains(u'悬') || verdict.contains(u'没') || verdict.contains(u'未') ||
                      verdict.contains(u'无');
    const bool paid = verdict.contains(QStringLiteral("回收")) || verdict.contains(QStringLiteral("兑现")) ||
                      verdict.contains(u'收') || verdict.contains(QStringLiteral("解决"));
    if (!open && !paid) continue;
    seen.insert(n);
    // An open item is marked as seen, so later lines for the same number are ignored, but it
    // yields no verdict.
    if (open) continue;
    const QRegularExpressionMatch ch = kChapter.match(f.value(1));
    int paidCh = 0;
    // The first run of digits or Chinese numerals in the chapter field is taken. Chinese numerals
    // go through numbering::parseChineseNumeral, and the result is 0 when that yields nothing or
    // no run is found.
    if (ch.hasMatch())
      paidCh = ch.captured(1)[0].isDigit()
                   ? ch.captured(1).toInt()
                   : int(numbering::parseChineseNumeral(ch.capturedView(1)).value_or(0));
    // The foreshadow id comes from the batch by position. The note is cut to 40 code points.
    out.append({batch.ids[n - 1], paidCh, text::leftCodePoints(f.value(2), 40)});
  }
  if (seen.isEmpty()) return std::nullopt;
  return out;
}

// Verdicts whose id is no longer in the memory are skipped. The count returned covers only the
// foreshadows actually marked paid.
int applyVerdicts(BookMemory& memory, const QList<VerifyVerdict>& verdicts) {
  int n = 0;
  for (const VerifyVerdict& v : verdicts) {
    auto it = memory.fs.find(v.id);
    if (it == memory.fs.end()) continue;
    it->state = QStringLiteral("paid");
    it->paidCh = v.paidCh;
    it->confirmed = true;
    ++n;
  }
  return n;
}

QString verifyConfirmText(const QList<VerifyBatch>& batches) {
  qsizetype chars = 0;
  // The system prompt is sent with every batch, so its length is counted once per batch.
  for (const VerifyBatch& b : batches) chars += verifySystemPrompt().size() + b.user.size();
  // Rounds to the nearest token, unlike tokensOf, which rounds up. For example, 4500 characters
  // give 3000 tokens.
  const qint64 tokens = qint64(std::llround(double(chars) / 1.5));
  return QStringLiteral("要核对 %1 批、约 %2 token（约 %3 元）。只读章摘要，不改正文。开跑吗？")
      .arg(batches.size())
      .arg(tokens)
      .arg(costText(tokens));
}

QString verifyResultText(int batches, int paid, int failed, bool stopped) {
  QString s = QStringLiteral("核对 %1 批，判了 %2 条已回收").arg(batches).arg(paid);
  if (failed > 0) s += QStringLiteral("，%1 批失败（可再点一次重试）").arg(failed);
  if (stopped) s += QStringLiteral("（你按了停止）");
  return s;
}

}  // namespace penvale::continuity
