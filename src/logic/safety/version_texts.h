#pragma once
// Texts and small rules of the version history panel, kept here so that the widget only
// shows what these give.
#include <QString>

namespace penvale::safety {

inline const QString kVersionPanelTitle = QStringLiteral("历史版本");
// The subtitle, with its middle piece shown in bold.
inline const QString kVersionSubtitleHead = QStringLiteral("写作时每 10 秒留一版，最近 ");
inline const QString kVersionSubtitleBold = QStringLiteral("99 版");
inline const QString kVersionSubtitleTail = QStringLiteral(
    "逐次保留；更早的自动抽稀（3 小时内每 3 分钟、24 小时内每 20 分钟、之后每天一版），最长 30 天。");
inline const QString kSideBySideMode = QStringLiteral("并排对比");
inline const QString kPreviewMode = QStringLiteral("单栏预览");
inline const QString kPickVersionHint = QStringLiteral("左侧选一个时间点，这里显示当时的正文");
inline const QString kVersionColumnEmpty = QStringLiteral("这一版没有正文");
inline const QString kCurrentColumnEmpty = QStringLiteral("当前没有正文");
inline const QString kLegendRemoved = QStringLiteral("历史版本有、现在已删");
inline const QString kLegendAdded = QStringLiteral("现在有、历史版本没有");
inline const QString kEmptyParagraph = QStringLiteral("（空段）");
inline const QString kPreviewTip = QStringLiteral("选中一段按 Ctrl+C 可单独复制");
inline const QString kPreviewEmpty = QStringLiteral("（这一版还是空的）");
inline const QString kCopyAllButton = QStringLiteral("复制全文");
inline const QString kRestoreButton = QStringLiteral("恢复到这一版");
inline const QString kCopiedMessage = QStringLiteral("已复制全文到剪贴板");
inline const QString kCopyFailedMessage = QStringLiteral("复制失败，可在预览里手动选中复制");
inline constexpr int kVersionMessageMs = 2200;

/// "{MM}-{DD} {HH}:{mm}:{ss}" in local time.
QString versionTimeText(qint64 epochMs);

/// How a version's count stands against the count now.
struct CountDelta {
  enum class Kind { Same, More, Less };
  Kind kind = Kind::Same;
  QString text;  // "与现在相同", "比现在多 {n} 字", "比现在少 {n} 字"
};
CountDelta countDelta(qint64 versionChars, qint64 currentChars);

QString charsText(qint64 chars);  // "{n} 字"
/// Two lines: "这一{unit}还没有历史版本。" and "继续写几分钟再来看。".
QString emptyListText(const QString& unit);
QString versionHeading(qint64 createdAt, qint64 chars);  // "历史版本 · {time} · {n} 字"
QString currentHeading(qint64 chars);                    // "当前 · {n} 字"
QString previewHeading(qint64 createdAt, qint64 chars);  // "{time} · {n} 字"
/// "只覆盖这一{unit}，其它内容不受影响"; "章" when no unit is given.
QString versionFootText(const QString& unit);
/// "用这一版覆盖当前正文？只影响这一{unit}，当前内容仍留在历史里。"; "章" when none.
QString restoreQuestion(const QString& unit);
/// A paragraph as a column shows it: "（空段）" for an empty one.
QString shownParagraph(const QString& text);
/// What "复制全文" puts on the clipboard: the version rendered to text, paragraphs on
/// lines of their own, trimmed.
QString versionCopyText(const QString& html);

}  // namespace penvale::safety
