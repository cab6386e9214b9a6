#pragma once
// Runs the chapter tree's events against the open work: asks what the operation asks,
// computes the change with the document operations, hands the new document to App, and
// stores at once what the autosave would not (tombstones, a chapter that is not current).
#include <QObject>
#include <QString>

#include "core/ids.h"
#include "logic/workspace/doc_ops.h"

namespace penvale {

class App;
class AppContext;
class Prompter;
class SafetyHooks;

class TreeActions : public QObject {
  Q_OBJECT
 public:
  /// Runs against the context's session; its safety layer takes the forced backup before a merge.
  explicit TreeActions(AppContext& context, QObject* parent = nullptr);

  void select(const QString& chapterId);
  void create(const QString& volumeId);
  /// The status bar's new-chapter button.
  void createNearCurrent();
  void remove(const QString& chapterId);
  void createVolume();
  void renameVolume(const QString& volumeId, const QString& text);
  void renameChapter(const QString& chapterId, const QString& text);
  void duplicate(const QString& chapterId);
  void move(const QString& chapterId, int direction);
  void mergeNext(const QString& chapterId);
  void chapterToVolume(const QString& chapterId, int direction);
  void volumeMove(const QString& volumeId, int direction);
  void deleteVolume(const QString& volumeId);

  // The story map's volume operations. Each returns the text the map shows, empty when
  // nothing changed; the map has asked its own question before a deletion.
  void mapReorder(const QString& volumeId, const QString& fromId, const QString& toId);
  QString mapRenameVolume(const QString& volumeId, const QString& text);
  QString mapAddVolume();
  /// Also drops the volume's plan, chapter cards and events from the outline state.
  QString mapDeleteVolume(const QString& volumeId);

 Q_SIGNALS:
  /// The current chapter's text changed under the editor (a merge into it).
  void editorReload(const QString& html);

 private:
  docops::OpContext context();
  bool ask(const docops::Ask& a);
  void apply(const docops::DocChange& change);

  App& app_;
  AppContext& ctx_;
  Prompter& prompter_;
  SafetyHooks* safety_;
  ids::EditorIds ids_;
};

}  // namespace penvale
