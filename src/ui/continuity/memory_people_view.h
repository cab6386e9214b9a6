#pragma once
// The character cards of the book memory: a search over names, aliases and roles, the first
// cards by first chapter, and a hand edit that marks a card confirmed so no rebuild overwrites it.
#include <QString>
#include <optional>

#include "logic/continuity/memory_merge.h"
#include "ui/continuity/memory_panel_host.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace penvale {

inline constexpr int kPeopleShown = 60;

class MemoryPeopleView : public MemorySection {
  Q_OBJECT
 public:
  explicit MemoryPeopleView(MemoryPanelHost& host, QWidget* parent = nullptr);

  void refresh() override;

  void setSearch(const QString& text);
  /// Keys (names) of the cards listed, in order.
  QStringList listedKeys() const { return listed_; }
  /// Opens the edit form under the card; false when it is not listed.
  bool openEdit(const QString& key);
  QString editingKey() const { return editing_; }
  QString messageText() const;
  QString emptyText() const;

 private:
  struct Form {
    QString name, aliases, role, state, relations, notes;
    int stateCh = 0;
  };
  void rebuildList();
  QWidget* cardRow(const continuity::MemCharacter& card, const QString& key);
  QWidget* editForm(const continuity::MemCharacter& card);
  std::optional<Form> typedForm() const;
  void save();
  void release();
  void closeEdit();
  void say(const QString& text);

  QLabel* head_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* cap_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QStringList listed_;
  QString editing_;
  // The open form's fields; null when no form is open.
  QLineEdit* fName_ = nullptr;
  QLineEdit* fAliases_ = nullptr;
  QLineEdit* fRole_ = nullptr;
  QComboBox* fState_ = nullptr;
  QSpinBox* fStateCh_ = nullptr;
  QLineEdit* fRelations_ = nullptr;
  QPlainTextEdit* fNotes_ = nullptr;
  QPushButton* fSave_ = nullptr;
  QPushButton* fRelease_ = nullptr;
};

}  // namespace penvale
