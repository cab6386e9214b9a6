#pragma once
// "历史版本": the saved versions of one chapter, each compared paragraph by paragraph with
// the text as it is now, previewed, copied, or handed back for a restore. The panel reads
// the history itself; the restore is the session's (restoreRequested).
#include <QString>
#include <QWidget>
#include <optional>

#include "core/clock.h"
#include "store/versionstore.h"

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace penvale {

class Prompter;

class VersionPanel : public QWidget {
  Q_OBJECT
 public:
  VersionPanel(VersionStore& store, Prompter& prompter, Scheduler& scheduler, QWidget* parent = nullptr);

  /// The chapter to show and its text now; `unit` is "章" or "集". Clears the selection and
  /// reads the list again.
  void setChapter(const QString& chapterId, const QString& currentHtml, qint64 currentChars,
                  const QString& unit = QStringLiteral("章"));
  /// The chapter's text changed while the panel is open: counts and comparison follow.
  void setCurrentContent(const QString& html, qint64 chars);
  /// Clears the selection and reads the list again (also done whenever the panel is shown).
  void reload();

  bool sideBySide() const { return sideBySide_; }
  void setSideBySide(bool on);
  qint64 selectedVersionId() const { return selected_ ? selected_->id : 0; }
  QString chapterId() const { return chapterId_; }

  // For tests and the window: the parts as they are shown.
  QListWidget* list() const { return list_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* restoreButton() const { return restore_; }
  QStackedWidget* pages() const { return pages_; }
  QWidget* hintPage() const;
  QWidget* comparePage() const;
  QWidget* previewPage() const;
  QTextEdit* versionColumn() const { return left_; }
  QTextEdit* currentColumn() const { return right_; }
  QLabel* versionHeadingLabel() const { return leftHead_; }
  QLabel* currentHeadingLabel() const { return rightHead_; }
  QTextEdit* preview() const { return preview_; }
  QLabel* previewHeadingLabel() const { return previewHead_; }

 Q_SIGNALS:
  /// The author confirmed restoring this version of `chapterId`.
  void restoreRequested(const QString& chapterId, qint64 versionId, const QString& title,
                        const QString& content, qint64 chars);
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  /// A press elsewhere in the same window closes the panel, as a click beside a modal does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Selected {
    qint64 id = 0;
    qint64 createdAt = 0;
    VersionText text;
  };

  void select(qint64 versionId, qint64 createdAt);
  void refreshLabels();
  void showSelection();
  void fillComparison();
  void fillPreview();
  void copyAll();
  void askRestore();
  void showMessage(const QString& text);
  void syncScroll(QTextEdit* from, QTextEdit* to, int value);

  VersionStore& store_;
  Prompter& prompter_;
  Scheduler& scheduler_;
  QString chapterId_;
  QString currentHtml_;
  qint64 currentChars_ = 0;
  QString unit_ = QStringLiteral("章");
  bool sideBySide_ = true;
  std::optional<Selected> selected_;
  Scheduler::TaskId messageTask_ = 0;
  bool syncing_ = false;
  quint64 lastPressAt_ = 0;

  QButtonGroup* modes_;
  QListWidget* list_;
  QLabel* empty_;
  QStackedWidget* pages_;
  QLabel* leftHead_;
  QLabel* rightHead_;
  QTextEdit* left_;
  QTextEdit* right_;
  QLabel* previewHead_;
  QTextEdit* preview_;
  QLabel* message_;
  QPushButton* copy_;
  QPushButton* restore_;
};

}  // namespace penvale
