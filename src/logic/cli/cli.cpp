/*
 * Front end of the windowless commands. run removes the global --data option wherever it appears,
 * handles help, and checks a command's arguments against syntaxOf before opening the library
 * through CliLibrary::open and dispatching. CliLibrary::open resolves the data folder and refuses
 * a missing database. It takes the library lock only for a writing command, attaches the key–value
 * file only when the folder is the window's own, and then opens the database and work store over
 * them. findWork resolves a work argument by id first, then by exact title.
 */
#include "logic/cli/cli.h"

#include <QDir>
#include <QFileInfo>

#include "host/library_lock.h"

namespace penvale::cli {

namespace {

// The five recognised commands; isCommand and run both check against this list.
const QStringList& commandNames() {
  static const QStringList names{QStringLiteral("list"), QStringLiteral("export"), QStringLiteral("backup"),
                                 QStringLiteral("check"), QStringLiteral("import")};
  return names;
}

bool isHelpWord(const QString& a) {
  return a == QLatin1String("help") || a == QLatin1String("--help") || a == QLatin1String("-h");
}

struct CommandSyntax {
  QStringList values;
  QStringList flags;
};

// The value options and flags each command accepts. Any command not matched earlier falls to the
// last line, which is import's syntax, so a new command must be added above that default.
CommandSyntax syntaxOf(const QString& command) {
  if (command == QLatin1String("list")) return {{}, {QStringLiteral("--json")}};
  if (command == QLatin1String("export"))
    return {{QStringLiteral("--format"), QStringLiteral("--out"), QStringLiteral("--chapters")},
            {QStringLiteral("--one-per-chapter")}};
  if (command == QLatin1String("backup"))
    return {{}, {QStringLiteral("--all"), QStringLiteral("--snapshot")}};
  if (command == QLatin1String("check")) return {{}, {QStringLiteral("--json")}};
  return {{QStringLiteral("--kind")}, {QStringLiteral("--dry-run"), QStringLiteral("--json")}};
}

const QString kDataOption = QStringLiteral("--data");

QString programHelp() {
  return QStringLiteral(
      "用法：penvale [--data 目录] 命令 [参数]\n"
      "不带命令时打开窗口。命令不需要图形界面，可由计划任务调用。\n"
      "\n"
      "命令：\n"
      "  list      列出作品库里的作品\n"
      "  export    把一部作品导出成 txt、md 或 docx\n"
      "  backup    立即备份作品\n"
      "  check     检查作品库和备份能否恢复\n"
      "  import    试读一份书稿，看能切出哪些卷和章（不写入作品库）\n"
      "  help      显示这段说明；help 命令 显示该命令的说明\n"
      "\n"
      "全局选项：\n"
      "  --data 目录   使用这个数据目录里的作品库（默认与窗口相同，含便携模式）\n"
      "  -h, --help    显示说明\n"
      "\n"
      "退出码：0 成功；1 有问题或失败；2 命令行有误。\n"
      "每个命令的说明：penvale 命令 --help\n");
}

}  // namespace

// True for a command name, a help word, or --data in either form, so "--data dir list" takes the
// command path. An unknown word such as a misspelt command returns false.
bool isCommand(const QString& firstArg) {
  return commandNames().contains(firstArg) || isHelpWord(firstArg) || firstArg == kDataOption ||
         firstArg.startsWith(kDataOption + u'=');
}

// An empty name gives the program help; an unknown name gives an empty string, which run reports
// as a usage error.
QString helpText(const QString& command) {
  if (command.isEmpty()) return programHelp();
  if (command == QLatin1String("list"))
    return QStringLiteral(
        "用法：penvale list [--json]\n"
        "列出作品库里的每部作品，一行一部：编号、标题、类型、状态、章数、字数、最后修改时间（本地时间）。\n"
        "  --json   以 JSON 数组输出（格式见 docs/cli.md）\n");
  if (command == QLatin1String("export"))
    return QStringLiteral(
        "用法：penvale export 作品 --format txt|md|docx [--out 目录] [--chapters A-B] [--one-per-chapter]\n"
        "导出一部作品，文件名与导出面板相同；作品可以是编号或完整标题。\n"
        "  --format 格式       txt、md 或 docx\n"
        "  --out 目录          写到这个目录（默认：程序的导出目录）\n"
        "  --chapters A-B      只导出全书第 A 到第 B 章（从 1 数起；只写 A 表示一章）\n"
        "  --one-per-chapter   每章一个文件（仅 txt 和 md），放在以作品命名的目录里\n"
        "写好后逐行打印写出的文件。\n");
  if (command == QLatin1String("backup"))
    return QStringLiteral(
        "用法：penvale backup [作品|--all] [--snapshot]\n"
        "立即备份一部作品或全部作品，打印写出的备份文件。\n"
        "  --all        备份全部作品\n"
        "  --snapshot   另外给整个数据库做一份快照\n");
  if (command == QLatin1String("check"))
    return QStringLiteral(
        "用法：penvale check [--json]\n"
        "检查作品库和本机存储的完整性，并确认每部作品最新的备份和快照能够恢复。\n"
        "每个问题一行；全部通过时退出码为 0，否则为 1。\n"
        "  --json   以 JSON 输出检查结果\n");
  if (command == QLatin1String("import"))
    return QStringLiteral(
        "用法：penvale import 文件 [--kind novel|script] --dry-run [--json]\n"
        "试读一份书稿（txt、md、docx）：编码、卷、章和提醒，与导入面板的预览相同，不写入任何东西。\n"
        "  --kind 类型   novel（小说，默认）或 script（剧本）\n"
        "  --dry-run     只试读；真正的导入请在窗口里做\n"
        "  --json        以 JSON 输出（格式见 docs/cli.md）\n");
  return {};
}

// Scans the arguments left to right. A lone "-" and anything not starting with "-" are positional.
// For a value option, "--out=dir" takes the text after the first "=", while "--out dir" consumes
// the next argument even when that starts with "-". A flag written with "=" such as "--json=1" is
// rejected as unknown. The first error stops the scan, and a repeated value option keeps its last
// value.
ParsedArgs parseArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags) {
  ParsedArgs out;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (!a.startsWith(u'-') || a == QLatin1String("-")) {
      out.positional << a;
      continue;
    }
    const qsizetype eq = a.indexOf(u'=');
    const QString name = eq < 0 ? a : a.left(eq);
    if (valueOptions.contains(name)) {
      if (eq >= 0) {
        out.values.insert(name, a.mid(eq + 1));
      } else if (i + 1 < args.size()) {
        out.values.insert(name, args.at(++i));
      } else {
        out.error = QStringLiteral("选项 %1 缺少值").arg(name);
        return out;
      }
    } else if (flags.contains(name) && eq < 0) {
      out.flags.insert(name);
    } else {
      out.error = QStringLiteral("未知选项：%1").arg(a);
      return out;
    }
  }
  return out;
}

CliLibrary::CliLibrary(host::PlatformEnv env) : places_(std::move(env)) {}
CliLibrary::~CliLibrary() = default;

std::unique_ptr<CliLibrary> CliLibrary::open(const host::PlatformEnv& env, const QString& dataDirOverride,
                                             bool write, QString* error) {
  auto fail = [error](const QString& e) -> std::unique_ptr<CliLibrary> {
    if (error) *error = e;
    return nullptr;
  };
  // The window's own folder, for telling whether `--data` names the same library.
  const host::Places windowPlaces(env);
  const auto windowDir = windowPlaces.dataDirPath();

  host::PlatformEnv libEnv = env;
  // An empty override leaves the window's rules for the data folder in place.
  if (!dataDirOverride.isEmpty()) libEnv.dataDirOverride = dataDirOverride;
  std::unique_ptr<CliLibrary> lib(new CliLibrary(std::move(libEnv)));
  lib->write_ = write;
  const auto dir = lib->places_.dataDirPath();
  if (!dir) return fail(dir.error());
  lib->dataDir_ = dir.value();
  lib->dbFile_ = QDir(lib->dataDir_).filePath(host::Places::kDbFileName.toString());
  // Only an existing file is a library: opening a missing one would create an empty one.
  if (!QFileInfo(lib->dbFile_).isFile()) return fail(QStringLiteral("没有找到作品库：%1").arg(lib->dbFile_));
  if (write) {
    // The window holds this lock while it runs: opening the files for writing beside it could
    // already change them (an upgrade of the schema), so the lock comes before the open.
    lib->lock_ = std::make_unique<host::LibraryLock>(lib->dataDir_);
    switch (lib->lock_->take(0)) {
      case host::LibraryLock::State::Taken:
        break;
      case host::LibraryLock::State::HeldByOther: {
        const qint64 pid = lib->lock_->holderPid();
        // A holder pid of zero or less leaves the process part out of the message.
        const QString who = pid > 0 ? QStringLiteral("（进程 %1）").arg(pid) : QString();
        return fail(
            QStringLiteral("作品库正被另一个笺舟窗口或命令使用%1，这次没有备份；请关闭窗口后再试").arg(who));
      }
      case host::LibraryLock::State::Failed:
        return fail(lib->lock_->error());
    }
  }

  // The key–value file holds the fallback copies of the window's library; another library
  // given with --data has none there. A missing file is not made.
  const bool sameAsWindow = windowDir && QDir::cleanPath(windowDir.value()) == lib->dataDir_;
  const auto kvPath = lib->places_.keyValuePath();
  if (sameAsWindow && kvPath && QFileInfo(*kvPath).isFile()) {
    QString e;
    lib->kv_ = KvStore::open(*kvPath, &e);
    if (!lib->kv_) return fail(QStringLiteral("本机存储打不开：%1").arg(e));
    lib->kvFile_ = *kvPath;
  } else {
    // Otherwise an in-memory store is opened so kv_ is set for WorkStore, and kvFile_ stays empty,
    // which is what kvFile() reports.
    lib->kv_ = KvStore::open(QStringLiteral(":memory:"));
  }

  DbLocation location;
  // dbFile ignores its error pointer and returns the path fixed above. backupDir asks places_ on
  // each call and yields an empty string when that fails; it holds a pointer to places_, and db_
  // is declared after places_, so it is destroyed first.
  location.dbFile = [file = lib->dbFile_](QString*) { return file; };
  location.backupDir = [places = &lib->places_]() -> QString {
    const auto b = places->backupDir();
    return b ? b.value() : QString();
  };
  // Readers never take the write lock, so they work while the window writes.
  location.readOnly = !write;
  lib->db_ = std::make_unique<LibraryDb>(std::move(location), lib->clock_);
  // A null get() means the open failed; simplified() flattens openError to one line.
  if (!lib->db_->get())
    return fail(QStringLiteral("作品库打不开：%1").arg(lib->db_->openError().simplified()));
  // works_ is built last from db_, kv_ and clock_, and as the last member it is destroyed before
  // all three.
  lib->works_ = std::make_unique<WorkStore>(*lib->db_, *lib->kv_, lib->clock_);
  return lib;
}

// An id match wins over a title match, so a work whose title equals another work's id is never
// chosen by that text. Titles must match exactly; when two works share a title, both ids go into
// the error and nothing is returned.
std::optional<QString> findWork(WorkStore& works, const QString& arg, QString* error) {
  const QList<WorkInfo> all = works.listWorks();
  for (const WorkInfo& w : all) {
    if (w.id == arg) return w.id;
  }
  QStringList ids;
  for (const WorkInfo& w : all) {
    if (w.title == arg) ids << w.id;
  }
  if (ids.size() == 1) return ids.first();
  if (error) {
    *error = ids.isEmpty() ? QStringLiteral("没有这部作品：%1").arg(arg)
                           : QStringLiteral("有 %1 部作品叫「%2」，请改用编号：%3")
                                 .arg(ids.size())
                                 .arg(arg, ids.join(QStringLiteral("、")));
  }
  return std::nullopt;
}

// --data is removed before the command is picked, in either the "--data dir" or the "--data=dir"
// form, and a later occurrence overrides an earlier one. An empty directory in either form is a
// usage error.
int run(const QStringList& args, const host::PlatformEnv& env, Io io) {
  // The data folder may be given before or after the command.
  QStringList rest;
  QString dataDir;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a == kDataOption) {
      if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) {
        io.err << QStringLiteral("选项 --data 缺少目录") << Qt::endl;
        return kExitUsage;
      }
      dataDir = args.at(++i);
    } else if (a.startsWith(kDataOption + u'=')) {
      dataDir = a.mid(kDataOption.size() + 1);
      if (dataDir.isEmpty()) {
        io.err << QStringLiteral("选项 --data 缺少目录") << Qt::endl;
        return kExitUsage;
      }
    } else {
      rest << a;
    }
  }
  if (rest.isEmpty()) {
    io.err << QStringLiteral("缺少命令，用 penvale --help 查看用法") << Qt::endl;
    return kExitUsage;
  }
  const QString command = rest.takeFirst();
  // "help", "--help" or "-h" in the command position shows the program help, or the help of the
  // name after it, as in "help export".
  if (isHelpWord(command)) {
    const QString topic = rest.value(0);
    const QString text = helpText(topic);
    if (text.isEmpty()) {
      io.err << QStringLiteral("没有这个命令：%1，用 penvale --help 查看用法").arg(topic) << Qt::endl;
      return kExitUsage;
    }
    io.out << text << Qt::flush;
    return kExitOk;
  }
  if (!commandNames().contains(command)) {
    io.err << QStringLiteral("没有这个命令：%1，用 penvale --help 查看用法").arg(command) << Qt::endl;
    return kExitUsage;
  }
  // A help request anywhere after the command wins over parsing, so "export --help --bogus" still
  // prints help and exits 0.
  if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))) {
    io.out << helpText(command) << Qt::flush;
    return kExitOk;
  }
  // Arguments are checked before the library is opened, so a typo is a usage error even
  // where no library exists.
  const CommandSyntax syntax = syntaxOf(command);
  const ParsedArgs parsed = parseArgs(rest, syntax.values, syntax.flags);
  if (!parsed.error.isEmpty()) {
    io.err << parsed.error << QStringLiteral("，用 penvale %1 --help 查看用法").arg(command) << Qt::endl;
    return kExitUsage;
  }
  // import is dispatched before any library is opened. Each runner is handed `rest`, not `parsed`.
  if (command == QLatin1String("import")) return runImport(rest, io);

  QString error;
  // Only backup opens the library for writing and so takes the lock; list, export and check open
  // it read-only.
  const bool writes = command == QLatin1String("backup");
  const std::unique_ptr<CliLibrary> lib = CliLibrary::open(env, dataDir, writes, &error);
  if (!lib) {
    io.err << error << Qt::endl;
    return kExitFailed;
  }
  if (command == QLatin1String("list")) return runList(*lib, rest, io);
  if (command == QLatin1String("export")) return runExport(*lib, rest, io);
  if (command == QLatin1String("backup")) return runBackup(*lib, rest, io);
  // check is the only command left at this point.
  return runCheck(*lib, rest, io);
}

}  // namespace penvale::cli
