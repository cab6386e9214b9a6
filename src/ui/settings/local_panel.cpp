/*
 * Builds the settings page for local data: the run mode, data directory and database size read
 * through host commands, a switch kept in the key-value store that asks for clearing at exit, and
 * buttons to open the directory, clear traces now, or delete the data. load() fills the labels,
 * shows the delete button only in portable mode, and sets the directory path that openDataDir()
 * later uses; the constructor leaves them as dashes or empty. Each action reports through the
 * single message label, and clearNow() reloads the page before writing its result there.
 */
#include "ui/settings/local_panel.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/kv_keys.h"
#include "host/commands.h"
#include "logic/ai/profile_store.h"
#include "logic/workspace/app_context.h"
#include "logic/workspace/exit_wipe.h"
#include "logic/workspace/prompter.h"
#include "store/kvstore.h"

namespace penvale {

namespace {

// Makes a word-wrapped label that shows its text literally, so paths and error strings are never
// read as rich text; the object name, when given, is what the theme sheet's selectors such as
// #note, #lead, #warn and #message match.
QLabel* plain(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (name) l->setObjectName(QLatin1String(name));
  return l;
}

// The entries that hold model and search keys, besides the keychain.
const char* const kKeyEntries[] = {"penvale:llm-v1", "penvale:llm-profiles-v1", "penvale:web-v1",
                                   "penvale:webllm-v1"};

// Collects the strings of the result's "removed" array; a result that is not an object, or has no
// such array, gives an empty list, which both callers report as nothing removed.
QStringList removedNames(const QJsonValue& result) {
  QStringList out;
  for (const QJsonValue& v : result.toObject().value(u"removed").toArray()) out << v.toString();
  return out;
}

}  // namespace

LocalPanel::LocalPanel(AppContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
  setObjectName(QStringLiteral("localPanel"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  col->addWidget(plain(QStringLiteral("笺舟的稿子默认只存这台电脑。绿色便携版会把数据放在程序旁边的 data "
                                      "文件夹里，拷走整个文件夹就带走了全部内容。"),
                       "lead", this));

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  grid->setColumnStretch(1, 1);
  int row = 0;
  // Each call fills three grid rows: title and value, the hint under the value, and a 10-pixel
  // spacer; row is captured by reference, so the first call uses rows 0–2, the second 3–5 and the
  // third 6–8.
  auto addRow = [&](const QString& title, QLabel* value, QLabel* hint) {
    auto* l = plain(title, "rowLabel", this);
    grid->addWidget(l, row, 0, Qt::AlignTop);
    // The value can be selected with the mouse so the data path can be copied out.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 1);
    grid->addWidget(hint, row + 1, 1);
    grid->setRowMinimumHeight(row + 2, 10);
    row += 3;
  };
  // Mode and its hint stay empty until load() knows whether the program runs portable.
  mode_ = plain({}, "value", this);
  modeHint_ = plain({}, "note", this);
  addRow(QStringLiteral("运行方式"), mode_, modeHint_);
  dataDir_ = plain(QStringLiteral("—"), "value", this);
  addRow(QStringLiteral("数据目录"), dataDir_,
         plain(QStringLiteral("库文件 penvale.db 与 backups 都在这里"), "note", this));
  size_ = plain(QStringLiteral("—"), "value", this);
  addRow(QStringLiteral("库文件大小"), size_,
         plain(QStringLiteral("整库导出 zip 与自动备份都不含模型 Key"), "note", this));
  col->addLayout(grid);

  wipe_ = new QCheckBox(QStringLiteral("退出时清除本机痕迹"), this);
  wipe_->setObjectName(QStringLiteral("wipeSwitch"));
  auto* wipeRow = new QHBoxLayout;
  wipeRow->addWidget(wipe_);
  wipeState_ = plain(QStringLiteral("关"), "value", this);
  wipeRow->addWidget(wipeState_);
  wipeRow->addStretch(1);
  col->addLayout(wipeRow);
  col->addWidget(plain(
      QStringLiteral("关掉浏览器数据的缓存、界面状态和 AI Key（已配置的 Key 会被一起清掉，下次要重新填）。"
                     "稿子库不动 —— 库是你要带走的东西，不该跟着清。这项设置本身也会被清掉，"
                     "清过一次要重新打开。"),
      "note", this));

  auto* actions = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("打开数据目录"), this);
  auto* clear = new QPushButton(QStringLiteral("现在清一次缓存与 Key"), this);
  danger_ = new QPushButton(QStringLiteral("删除本机数据（危险）"), this);
  danger_->setObjectName(QStringLiteral("danger"));
  for (QPushButton* b : {open, clear, danger_}) {
    b->setAutoDefault(false);
    actions->addWidget(b);
  }
  actions->addStretch(1);
  col->addLayout(actions);
  message_ = plain({}, "message", this);
  col->addWidget(message_);
  col->addWidget(
      plain(QStringLiteral(
                "网吧/共用电脑提醒：留下的是这台机器的临时文件，不是你的账号。走之前点一次「现在清一次」，"
                "并把程序文件夹整个删掉（里面就有 data\\）。"),
            "warn", this));
  col->addStretch(1);

  connect(open, &QPushButton::clicked, this, &LocalPanel::openDataDir);
  connect(clear, &QPushButton::clicked, this, &LocalPanel::clearNow);
  connect(danger_, &QPushButton::clicked, this, &LocalPanel::deleteLocalData);
  // Every toggle writes the store at once through setWipeOnExit(), which is why load() blocks this
  // box's signals while it sets the stored state.
  connect(wipe_, &QCheckBox::toggled, this, &LocalPanel::setWipeOnExit);
  connect(wipe_, &QCheckBox::toggled, wipeState_,
          [this](bool on) { wipeState_->setText(on ? QStringLiteral("开") : QStringLiteral("关")); });
  // Hidden until load() reports portable mode.
  danger_->hide();
}

QString LocalPanel::message() const { return message_->text(); }

void LocalPanel::setMessage(const QString& text) { message_->setText(text); }

void LocalPanel::load() {
  {
    // Blocking signals keeps reading the stored value from writing it back, replacing the message,
    // or updating wipeState_, so the next step sets that label by hand.
    const QSignalBlocker quiet(wipe_);
    wipe_->setChecked(ctx_.kv().value(kWipeOnExitKey) == u"1");
  }
  wipeState_->setText(wipe_->isChecked() ? QStringLiteral("开") : QStringLiteral("关"));
  // On failure every field goes back to a dash and dataDirPath_ is cleared, so openDataDir() does
  // not reuse a path from an earlier load.
  const auto paths = ctx_.commands().callSync(QStringLiteral("app_paths"));
  if (!paths) {
    dataDirPath_.clear();
    mode_->setText(QStringLiteral("—"));
    modeHint_->clear();
    dataDir_->setText(QStringLiteral("—"));
    size_->setText(QStringLiteral("—"));
    danger_->hide();
    setMessage(QStringLiteral("读不到数据目录信息：") + paths.error());
    return;
  }
  const QJsonObject p = paths.value().toObject();
  const bool portable = p.value(u"portable").toBool();
  dataDirPath_ = p.value(u"dataDir").toString();
  mode_->setText(portable ? QStringLiteral("便携版") : QStringLiteral("安装版"));
  modeHint_->setText(portable ? QStringLiteral("数据在程序文件夹的 data\\ 里，换机器只要拷文件夹")
                              : QStringLiteral("数据在系统的用户目录里"));
  dataDir_->setText(dataDirPath_.isEmpty() ? QStringLiteral("—") : QDir::toNativeSeparators(dataDirPath_));
  // Deleting is offered only in portable mode; a later failed load() hides it again.
  danger_->setVisible(portable);
  // The size comes from a second call on the dbFile path; if it fails, mode and directory stay
  // filled and only the size shows a dash.
  const auto stat = ctx_.commands().callSync(QStringLiteral("file_stat"),
                                             QJsonObject{{u"path"_qs, p.value(u"dbFile").toString()}});
  if (!stat) {
    size_->setText(QStringLiteral("—"));
    setMessage(QStringLiteral("读不到数据目录信息：") + stat.error());
    return;
  }
  // Bytes to mebibytes with one decimal: 1572864 bytes gives 1.5 MB, 5242880 gives 5.0 MB, and a
  // missing size reads as 0 and shows 0.0 MB.
  const double mb = stat.value().toObject().value(u"size").toDouble() / 1048576.0;
  size_->setText(QString::number(mb, 'f', 1) + QStringLiteral(" MB"));
}

void LocalPanel::openDataDir() {
  // Uses the path from the last successful load(); before any load it is empty.
  const auto r =
      ctx_.commands().callSync(QStringLiteral("open_path"), QJsonObject{{u"path"_qs, dataDirPath_}});
  if (!r) setMessage(QStringLiteral("打不开目录：") + r.error());
}

void LocalPanel::clearNow() {
  // clearDb false leaves the library file in place; only the host's local traces go.
  const auto r =
      ctx_.commands().callSync(QStringLiteral("clear_local_traces"), QJsonObject{{u"clearDb"_qs, false}});
  if (!r) {
    setMessage(QStringLiteral("清理失败：") + r.error());
    // Reloads before returning, the same as the success path, so the labels show the state after
    // the attempt.
    load();
    return;
  }
  // Keys live in the keychain; the entries only name them, and both go.
  ctx_.profiles().forgetAll();
  // Removes each entry listed in kKeyEntries from the key-value store.
  for (const char* key : kKeyEntries) ctx_.kv().remove(QString::fromLatin1(key));
  const QStringList removed = removedNames(r.value());
  // An empty list still counts as success, so the keychain and store entries above are gone even
  // then.
  const QString text = removed.isEmpty()
                           ? QStringLiteral("没有需要清的东西（或文件正被占用，关掉软件后再试）")
                           : QStringLiteral("已清：") + removed.join(QStringLiteral("、")) +
                                 QStringLiteral("；模型 Key 已清空");
  // load() runs first so that this result stays in the message label even when load() wrote an
  // error of its own.
  load();
  setMessage(text);
}

void LocalPanel::deleteLocalData() {
  // A declined confirmation returns without touching anything.
  if (!ctx_.prompter().confirm(QStringLiteral(
          "这会删掉 data\\ 里的库文件和全部备份，稿子在这台机器上就没了。\n\n便携版的数据不会自动同步到别处，"
          "所以只能在你已经拷走文件夹、或者确定不要这份数据时做。确定删除？")))
    return;
  const auto r =
      ctx_.commands().callSync(QStringLiteral("clear_local_traces"), QJsonObject{{u"clearDb"_qs, true}});
  if (!r) {
    setMessage(QStringLiteral("删除失败：") + r.error());
    return;
  }
  const QStringList removed = removedNames(r.value());
  // The page is not reloaded here; the message asks the user to close the program themselves.
  setMessage(QStringLiteral("已删除：") +
             (removed.isEmpty() ? QStringLiteral("（没有可删的）") : removed.join(QStringLiteral("、"))) +
             QStringLiteral("。请手动关闭软件。"));
}

void LocalPanel::setWipeOnExit(bool on) {
  // Stored as "1" or "0"; load() treats only "1" as on, so a missing key or any other value reads
  // as off.
  ctx_.kv().set(kWipeOnExitKey, on ? QStringLiteral("1") : QStringLiteral("0"));
  setMessage(on ? QStringLiteral("下次退出时会清掉缓存与 Key，稿子库保留")
                : QStringLiteral("已关闭退出清理"));
}

}  // namespace penvale
