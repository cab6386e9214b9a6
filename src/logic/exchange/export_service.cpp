/*
 * Turns export options into saved files: it builds the Word document model from the export items,
 * chooses between one file and a folder of per-chapter files, renders either and passes the bytes
 * to the host's save callbacks. The usual path is exportInBackground, runExport, prepareExport
 * (batchFiles or buildSingleExport), then writeExport. runExport's reader moves the rendering part
 * of the progress meter and blanks the remaining chapters once the task is cancelled. The file
 * also supplies the export panel's preset and hint texts, and stores and formats the submission
 * profile as compact JSON in the key-value store.
 */
#include "logic/exchange/export_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/kv_keys.h"
#include "store/kvstore.h"

namespace penvale::exchange {

namespace {

using docx::Align;
using docx::ParagraphStyle;

// Word's built-in names for the title and headings, so other programs (and our own import)
// read the outline; body styles carry names of their own.
QList<ParagraphStyle> wordStyles(bool indentParagraphs) {
  ParagraphStyle normal{QStringLiteral("Normal"), QStringLiteral("Normal")};
  normal.line = 340;
  ParagraphStyle title{QStringLiteral("Title"), QStringLiteral("Title"), 0, Align::Center, 480, 360, 320};
  title.size = 44;
  title.bold = true;
  // Volume headings share outline level 0 with the title; chapter titles sit one level below.
  ParagraphStyle volume{
      QStringLiteral("Heading1"), QStringLiteral("heading 1"), 0, Align::Left, 360, 180, 320};
  volume.size = 32;
  volume.bold = true;
  ParagraphStyle unit{QStringLiteral("Heading2"), QStringLiteral("heading 2"), 1, Align::Left, 240, 120, 320};
  unit.size = 28;
  unit.bold = true;
  ParagraphStyle scene{QStringLiteral("Scene"), QStringLiteral("场景"), -1, Align::Left, 200, 60, 340};
  scene.bold = true;
  ParagraphStyle speaker{QStringLiteral("Speaker"), QStringLiteral("角色"), -1, Align::Left, 100, 0, 340};
  speaker.bold = true;
  ParagraphStyle dialogue{QStringLiteral("Dialogue"), QStringLiteral("台词"), -1, Align::Left, 0, 20, 340};
  // 480 twips is 24 pt, two characters at the default size 24 (12 pt), matching the two
  // ideographic spaces the TXT export puts before dialogue.
  dialogue.indentLeft = 480;
  ParagraphStyle body{QStringLiteral("BodyText"), QStringLiteral("Body Text"), -1, Align::Left, 0, 0, 340};
  // The same two-character first-line indent replaces the TXT paragraph indent, and only when the
  // caller asks for it.
  body.firstLine = indentParagraphs ? 480 : 0;
  // Every id here must match one that styleOf returns, or paragraphs would name a style that is
  // not written.
  return {normal, title, volume, unit, scene, speaker, dialogue, body};
}

// Para, and any kind not listed, maps to BodyText.
QString styleOf(ItemKind kind) {
  switch (kind) {
    case ItemKind::Work:
      return QStringLiteral("Title");
    case ItemKind::Volume:
      return QStringLiteral("Heading1");
    case ItemKind::Unit:
      return QStringLiteral("Heading2");
    case ItemKind::Scene:
      return QStringLiteral("Scene");
    case ItemKind::Char:
      return QStringLiteral("Speaker");
    case ItemKind::Dialogue:
      return QStringLiteral("Dialogue");
    case ItemKind::Para:
      break;
  }
  return QStringLiteral("BodyText");
}

// Blank or all-space fields show the placeholder （未填）; any other value is kept untrimmed.
QString orUnfilled(const QString& s) { return s.trimmed().isEmpty() ? QStringLiteral("（未填）") : s; }

}  // namespace

// Each item becomes one plain paragraph in the style for its kind, with no runs or tables. As in
// renderTxt, the body indent applies only to novels with indent on.
docx::Document wordDocument(const QString& workTitle, const QList<ExportItem>& items,
                            const ExportOptions& options, const QDateTime& created) {
  docx::Document d;
  d.title = workTitle.trimmed().isEmpty() ? kUntitledWork.toString() : workTitle;
  d.creator = QStringLiteral("笺舟");
  d.created = created;
  d.styles = wordStyles(options.kind == WorkKind::Novel && options.indent);
  d.paragraphs.reserve(items.size());
  for (const ExportItem& it : items) d.paragraphs.append({styleOf(it.kind), it.text});
  return d;
}

host::Result<QByteArray> renderDocx(const WorkDoc& doc, const ExportOptions& options,
                                    const ChapterHtmlReader& read, const QDateTime& created) {
  return docx::write(wordDocument(doc.title, exportItems(doc, options, read), options, created));
}

host::Result<SingleExport> buildSingleExport(const WorkDoc& doc, const ExportOptions& options,
                                             const QDateTime& localNow, const ChapterHtmlReader& read) {
  // The name comes from the work title and localNow in every scope. Word exports also use localNow
  // as the creation time and pass on the ZIP library's error text; text exports are the rendered
  // string in UTF-8.
  const QString name = fileBase(doc.title, localNow) + u'.' + extensionOf(options.format);
  if (options.format == ExportFormat::Docx) {
    auto bytes = renderDocx(doc, options, read, localNow);
    if (!bytes) return host::Result<SingleExport>::failure(bytes.error());
    return host::Result<SingleExport>::success({name, bytes.value()});
  }
  return host::Result<SingleExport>::success({name, renderText(doc, options, read).toUtf8()});
}

BatchExport buildBatchExport(const WorkDoc& doc, const ExportOptions& options, const QDateTime& localNow,
                             const ChapterHtmlReader& read) {
  return {fileBase(doc.title, localNow), batchFiles(doc, options, read)};
}

// Per-chapter files are made only for TXT and Markdown, and not when a single chapter is exported,
// which would give one file anyway.
bool isBatch(const ExportOptions& options, bool oneFilePerChapter) {
  return oneFilePerChapter && options.format != ExportFormat::Docx && options.scope != ExportScope::Chapter;
}

host::Result<PreparedExport> prepareExport(const WorkDoc& doc, const ExportOptions& options,
                                           bool oneFilePerChapter, const QDateTime& localNow,
                                           const ChapterHtmlReader& read) {
  // Exactly one of files or single is filled, as `batch` says; a batch export cannot fail here.
  PreparedExport p;
  p.batch = isBatch(options, oneFilePerChapter);
  if (p.batch) {
    p.files = buildBatchExport(doc, options, localNow, read);
    return host::Result<PreparedExport>::success(std::move(p));
  }
  auto single = buildSingleExport(doc, options, localNow, read);
  if (!single) return host::Result<PreparedExport>::failure(single.error());
  p.single = single.value();
  return host::Result<PreparedExport>::success(std::move(p));
}

// The lambdas keep a pointer to `places`, so it must outlive the writer and every copy of it,
// including the copy captured by exportInBackground.
ExportWriter ExportWriter::forPlaces(const host::Places& places) {
  const host::Places* p = &places;
  ExportWriter w;
  w.saveFile = [p](const QString& name, const QByteArray& bytes, const tasks::CancelToken& stop) {
    return host::saveExport(*p, name, bytes, &stop);
  };
  w.saveBatch = [p](const QString& folder, const QList<host::ExportFile>& files,
                    const tasks::CancelToken& stop, tasks::Progress& progress) {
    return host::saveExportsBatch(*p, folder, files, &stop, &progress);
  };
  return w;
}

host::Result<QString> writeExport(const PreparedExport& prepared, const ExportWriter& writer,
                                  const tasks::CancelToken& stop, tasks::Progress* progress) {
  // With no meter given, updates go to a local one and are dropped.
  tasks::Progress none;
  tasks::Progress& meter = progress ? *progress : none;
  if (prepared.batch) {
    // A writer without the needed callback fails with kNoHostExport rather than calling an empty
    // function.
    if (!writer.saveBatch) return host::Result<QString>::failure(kNoHostExport);
    QList<host::ExportFile> files;
    files.reserve(prepared.files.files.size());
    for (const BatchFile& f : prepared.files.files) files.append({f.name, f.text});
    return writer.saveBatch(prepared.files.folder, files, stop, meter);
  }
  if (!writer.saveFile) return host::Result<QString>::failure(kNoHostExport);
  auto r = writer.saveFile(prepared.single.name, prepared.single.bytes, stop);
  // A single save reports no progress of its own, so the meter jumps to 100 only on success; a
  // batch save moves the meter itself.
  if (r) meter.set(100);
  return r;
}

namespace {

// Sets the progress total: 1 in Chapter scope, otherwise every chapter of the chosen volumes,
// temporary ones included, though the reader is not called for those; rendering.set(100) completes
// the part afterwards.
qsizetype chaptersInScope(const WorkDoc& doc, const ExportOptions& o) {
  if (o.scope == ExportScope::Chapter) return 1;
  qsizetype n = 0;
  for (const Volume& v : doc.volumes) {
    if (o.scope == ExportScope::All || v.id == o.volumeId) n += v.chapters.size();
  }
  return n;
}

}  // namespace

ExportOutcome runExport(const WorkDoc& doc, const ExportOptions& options, bool oneFilePerChapter,
                        const QDateTime& localNow, const ExportWriter& writer, const tasks::CancelToken& stop,
                        tasks::Progress& progress) {
  ExportOutcome out;
  // Marks the outcome as stopped and returns a copy, so each early exit is one statement.
  const auto stopped = [&out] {
    out.stopped = true;
    out.error = host::kExportStopped;
    return out;
  };
  // Rendering fills the meter from 0 to 60 and writing fills it from 60 to 100.
  tasks::Progress rendering = progress.part(0, 60);
  const qsizetype total = chaptersInScope(doc, options);
  qsizetype read = 0;
  // Once stopped, the rest of the chapters render as empty, so the stop takes effect at the
  // next chapter rather than after the whole book.
  const ChapterHtmlReader reader = [&](const Chapter& ch) {
    rendering.step(++read, total);
    return stop.cancelled() ? QString() : ch.content;
  };
  const auto prepared = prepareExport(doc, options, oneFilePerChapter, localNow, reader);
  // Cancellation is checked before the result: after a stop the chapters read later came back
  // empty, so even a successful preparation is reported as stopped.
  if (stop.cancelled()) return stopped();
  if (!prepared) {
    out.error = prepared.error();
    return out;
  }
  rendering.set(100);
  tasks::Progress writing = progress.part(60, 100);
  const host::Result<QString> written = writeExport(prepared.value(), writer, stop, &writing);
  if (!written) {
    // A save that gives up on the stop token returns kExportStopped and is reported like a stop
    // during rendering.
    if (written.error() == host::kExportStopped) return stopped();
    out.error = written.error();
    return out;
  }
  out.ok = true;
  out.path = written.value();
  return out;
}

tasks::TaskHandle exportInBackground(tasks::BackgroundTasks& tasks, const WorkDoc& doc,
                                     const ExportOptions& options, bool oneFilePerChapter,
                                     const QDateTime& localNow, const ExportWriter& writer, QObject* context,
                                     std::function<void(const ExportOutcome&)> done,
                                     std::function<void(int)> onProgress) {
  // The job captures doc, options and writer by value, so it works on its own copies while the
  // caller's objects change.
  return tasks.run(
      {QStringLiteral("导出"), {}},
      [doc, options, oneFilePerChapter, localNow, writer](tasks::CancelToken& stop,
                                                          tasks::Progress& progress) {
        return runExport(doc, options, oneFilePerChapter, localNow, writer, stop, progress);
      },
      context,
      [done = std::move(done)](const ExportOutcome& outcome) {
        // `done` may be empty; the outcome is then dropped.
        if (done) done(outcome);
      },
      std::move(onProgress));
}

// None only records the choice: format, scope and the rest stay as they were, and no hint is
// returned. The other presets choose per-chapter TXT of the whole work with indents; only Qidian
// keeps chapter titles, so Fanqie files carry the body alone.
QString applyPreset(PanelChoices& c, Preset preset) {
  c.preset = preset;
  if (preset == Preset::None) return {};
  c.format = ExportFormat::Txt;
  c.scope = ExportScope::All;
  c.oneFilePerChapter = true;
  c.indent = true;
  c.includeTitles = preset == Preset::Qidian;
  // Every preset except Fanqie and None, which returned above, gets the Qidian hint.
  return preset == Preset::Fanqie
             ? QStringLiteral(
                   "逐章 TXT、只导正文不带卷名、每段两个全角空格。番茄后台按章粘贴，封面和简介在后台另填。")
             : QStringLiteral(
                   "逐章 "
                   "TXT、每章第一行写章节名、每段两个全角空格。起点后台一次贴一章，章节名填完再贴正文也可以"
                   "。");
}

QString noteLine(const PanelChoices& c, WorkKind kind, const QString& unit) {
  // Scripts always get the scene and speaker explanation, whatever else is chosen.
  if (kind == WorkKind::Script) {
    return unit + QStringLiteral(
                      "内以 △ 开头的行会自动编号成「1. △ 场景…」，「角色：台词」会拆成角色一行、台词一行");
  }
  // Only format and scope are copied, which is all isBatch reads, so the hint matches the choice
  // prepareExport will make.
  ExportOptions o;
  o.format = c.format;
  o.scope = c.scope;
  if (isBatch(o, c.oneFilePerChapter)) {
    return QStringLiteral(
               "每一%1单独成文件，文件名带序号（001 第一章…），整批放进「笺舟导出」下的一个文件夹里")
        .arg(unit);
  }
  if (c.scope == ExportScope::Chapter) return QStringLiteral("只导出当前这一") + unit;
  return QStringLiteral("按卷 / %1顺序导出全部正文").arg(unit);
}

QString submitProfileKey(const QString& workId, const QString& title) {
  // The work id keys the profile; a work without an id falls back to its title.
  return QLatin1String(kvkeys::kSubmitProfilePrefix) + (workId.isEmpty() ? title : workId);
}

// A missing key gives an empty profile, and text that does not parse as a JSON object gives empty
// fields, since object() of a failed parse is empty.
SubmitProfile loadSubmitProfile(const KvStore& kv, const QString& key) {
  const auto raw = kv.get(key);
  if (!raw) return {};
  const QJsonObject o = QJsonDocument::fromJson(raw->toUtf8()).object();
  const auto text = [&](const char* k) { return o.value(QLatin1String(k)).toString(); };
  return {text("pen"), text("plat"), text("intro"), text("tags"), text("contact")};
}

bool saveSubmitProfile(KvStore& kv, const QString& key, const SubmitProfile& p) {
  // The keys must match those loadSubmitProfile reads; the result is whether the store accepted
  // the write.
  const QJsonObject o{{u"pen"_qs, p.pen},
                      {u"plat"_qs, p.plat},
                      {u"intro"_qs, p.intro},
                      {u"tags"_qs, p.tags},
                      {u"contact"_qs, p.contact}};
  return kv.set(key, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

QString submissionCard(const WorkDoc& doc, const SubmitProfile& p, const QString& unit) {
  // One line per field, joined with line feeds; the size line takes its counts from the document,
  // and `unit` names the chapter word.
  return QStringList{
      QStringLiteral("书名：") + orUnfilled(doc.title),
      QStringLiteral("作者：") + orUnfilled(p.pen),
      QStringLiteral("平台：") + orUnfilled(p.plat),
      QStringLiteral("体量：%1 字 · %2 %3（连载中）").arg(doc.totalChars()).arg(doc.chapterCount()).arg(unit),
      QStringLiteral("一句话：") + orUnfilled(p.intro),
      QStringLiteral("标签：") + orUnfilled(p.tags),
      QStringLiteral("联系：") + orUnfilled(p.contact),
  }
      .join(u'\n');
}

}  // namespace penvale::exchange
