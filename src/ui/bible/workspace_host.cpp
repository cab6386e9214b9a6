/*
 * WorkspaceHost opens the workspace panel and wires it to the application context. On the first
 * `open` it builds the panel, adapts the context's stores through `storesOf`, and creates an
 * extraction run whose model calls go through the context's model client. The panel's signals are
 * forwarded as the host's own. Every open then sends the current work's chapters and volumes
 * before showing the panel. The store lambdas hold the context by reference, so the context must
 * outlive them.
 */
#include "ui/bible/workspace_host.h"

#include <QWidget>

#include "core/workdoc.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "logic/ai/profiles.h"
#include "logic/bible/classify.h"
#include "logic/bible/extraction_backend_store.h"
#include "logic/bible/extraction_run.h"
#include "logic/workspace/app.h"
#include "logic/workspace/app_context.h"
#include "store/assetstore.h"
#include "store/extractstore.h"
#include "store/foreshadowstore.h"
#include "ui/bible/workspace_panel.h"
#include "ui/bible/workspace_source.h"

namespace penvale {

namespace {

WorkspaceStores storesOf(AppContext& ctx) {
  AssetStore& assets = ctx.assets();
  WorkspaceStores st;
  st.assets = &assets;
  st.extract = &ctx.extractStore();
  st.listForeshadows = [&ctx](const QString& workId) {
    QList<bible::Foreshadow> out;
    ctx.foreshadows().listForeshadows(workId, &out);
    return out;
  };
  st.saveForeshadow = [&ctx](const bible::Foreshadow& fs, QString* error) {
    return ctx.foreshadows().saveForeshadow(fs, {}, error);
  };
  // This counts only the assets for which `reclassifiedAsset` returns a new version and
  // `saveAsset` succeeds. For example, with five assets, two new versions and one failed save, the
  // result is 1.
  st.reclassifyWebAssets = [&ctx, &assets](const QString& workId) {
    int changed = 0;
    for (const bible::Asset& a : assets.listAssets(workId))
      if (const auto next = bible::reclassifiedAsset(a, ctx.clock().nowMs()); next && assets.saveAsset(*next))
        ++changed;
    return changed;
  };
  return st;
}

}  // namespace

WorkspaceHost::WorkspaceHost(AppContext& ctx, QWidget* panelParent)
    : QObject(panelParent), ctx_(ctx), parent_(panelParent) {}

WorkspaceHost::~WorkspaceHost() = default;

WorkspacePanel* WorkspaceHost::panel() const { return panel_; }

void WorkspaceHost::open(quint64 autoRunToken) {
  App& app = ctx_.session();
  // Appearances and extraction read every chapter: a big work's text must be whole first.
  if (!app.wholeTextReady()) {
    // The same token is passed to the deferred call, so the auto-run request survives the wait for
    // the whole text.
    app.whenWholeText(this, [this, autoRunToken] { open(autoRunToken); });
    return;
  }
  // The panel and its extraction plumbing are built once; later opens reuse them and only resend
  // the work.
  if (!panel_) {
    source_ = storeSource(storesOf(ctx_));
    backend_ = std::make_unique<bible::StoreExtractionBackend>(ctx_.assets(), ctx_.extractStore());
    // Model calls go out through the context's client and answer later on this thread.
    run_ = new bible::ExtractionRun(
        *backend_,
        [this](const QString& system, const QString& user, bible::ExtractionDone done) {
          ctx_.modelClient().callModel(ctx_.profiles().currentProfile(), ai::chatMessages(system, user),
                                       std::move(done));
        },
        ctx_.clock(), this);

    WorkspacePanelServices sv;
    sv.source = source_.get();
    sv.kv = &ctx_.kv();
    sv.clock = &ctx_.clock();
    sv.scheduler = &ctx_.scheduler();
    sv.prompter = &ctx_.prompter();
    sv.blockTexts = &app.blockTexts();
    sv.outlines = &ctx_.outlines();
    // An empty string means the current profile is ready; otherwise the profile's status text
    // explains why extraction can't run.
    sv.extraction.notReady = [this]() -> QString {
      const ai::ModelProfile p = ctx_.profiles().currentProfile();
      return ai::isProfileReady(p) ? QString() : ai::profileStatus(p);
    };
    sv.extraction.run = [this](const QStringList& chapterIds, std::function<void(const QString&)> progress,
                               std::function<void(const QString&)> done) {
      App& a = ctx_.session();
      // The chapters follow the order of `chapterIds`. Temporary chapters and ids not found in the
      // document are dropped; for example, ids [b, x, a] give chapters b then a.
      QList<bible::ExtractChapter> chapters;
      for (const QString& id : chapterIds)
        for (const Volume& v : a.doc().volumes)
          for (const Chapter& c : v.chapters)
            if (c.id == id && !c.temporary) chapters.append({c.id, c.title, c.content});
      // The callbacks are reassigned on each run, so progress and completion go to the latest
      // request's handlers.
      run_->onProgress = [progress](const bible::ExtractProgress& p) {
        progress(bible::extractProgressText(p));
      };
      run_->onFinished = [done](const bible::ExtractRunResult& r) { done(bible::runSummaryText(r)); };
      // If the run refuses to start, `done` is called at once with the interrupted text, so the
      // caller still gets an answer.
      if (!run_->start(a.workId(), chapters)) done(bible::extractInterruptedText(QString()));
    };
    sv.extraction.stop = [this] { run_->stop(); };
    panel_ = new WorkspacePanel(std::move(sv), parent_);
    connect(panel_, &WorkspacePanel::closed, this, &WorkspaceHost::closed);
    connect(panel_, &WorkspacePanel::insertRequested, this, &WorkspaceHost::insertRequested);
    connect(panel_, &WorkspacePanel::gotoChapter, this, &WorkspaceHost::gotoChapter);
    connect(panel_, &WorkspacePanel::foreshadowsChanged, this, &WorkspaceHost::foreshadowsChanged);
    connect(panel_, &WorkspacePanel::openForeshadows, this, [this] {
      panel_->reject();  // the panel is modal: it steps aside for the ledger
      Q_EMIT openForeshadows();
    });
    connect(panel_, &WorkspacePanel::openOutline, this, [this] {
      // Like the ledger, the outline is opened only after the modal panel is dismissed.
      panel_->reject();
      Q_EMIT openOutline();
    });
  }
  // The work is sent before `openPanel`, so the panel opens on the current chapters, and the token
  // is set last.
  sendWork();
  panel_->openPanel();
  panel_->setAutoRunToken(autoRunToken);
}

void WorkspaceHost::sendWork() {
  App& app = ctx_.session();
  QList<PanelChapter> chapters;
  QList<PanelVolume> volumes;
  // `n` numbers the non-temporary chapters from 1 across all volumes with no gaps. For example,
  // vol1 [c1, temp, c2] and vol2 [c3] give 1, 2, 3. Every volume is listed, even one whose
  // chapters are all temporary.
  int n = 0;
  for (const Volume& v : app.doc().volumes) {
    volumes.append({v.id, v.title});
    for (const Chapter& c : v.chapters) {
      if (c.temporary) continue;
      chapters.append({c.id, c.title, c.content, ++n, v.id});
    }
  }
  panel_->setWork(app.workId(), app.doc().title, chapters, volumes, app.currentChapterId());
}

}  // namespace penvale
