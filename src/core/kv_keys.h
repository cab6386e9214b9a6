#pragma once
// Every key and key prefix the program writes to the key–value store, with what the exit wipe
// does to it. A feature that stores something new adds its row here and defines its own
// constant from it; the exit wipe reads this table, so nothing is kept by accident or lost
// by oversight. Keys are ASCII, so each is a plain character array.
#include <QStringView>

namespace penvale::kvkeys {

enum class OnExitWipe {
  Remove,  // caches, interface state, settings, records that may name the author's accounts
  Keep,    // may hold text the database does not have yet, or is the author's own wipe choice
};

struct KvKey {
  const char* name;
  bool prefix;  // true: every key that starts with `name` ("…:{workId}[:{more}]")
  OnExitWipe exitWipe;
};

// --- the author's text outside the database (kept)
inline constexpr char kWorks[] = "penvale:works-v1";
inline constexpr char kLegacyDoc[] = "penvale:doc-v1";       // the single work of old builds
inline constexpr char kDocCopyPrefix[] = "penvale:doc-v1:";  // + workId
inline constexpr char kOutlinePrefix[] = "penvale:outline-v1:";
inline constexpr char kOutlinePending[] = "penvale:outline-pending";
// + workId: foreshadow saves that did not reach the database yet
inline constexpr char kForeshadowsPrefix[] = "penvale:foreshadows-v1:";
inline constexpr char kDraftPrefix[] = "penvale:draft-v1:";  // + workId + ":" + chapterId
// + workId: asset edits the database refused, taken back when the work opens
inline constexpr char kAssetsPrefix[] = "penvale:assets-v1:";
// + workId: the book memory (digests, character cards, foreshadows) built by the model
inline constexpr char kMemoryPrefix[] = "penvale:mem-v1:";
// + workId: the last shot list of each episode, made by the model (no other copy exists)
inline constexpr char kStoryboardPrefix[] = "penvale:storyboard-v1:";
inline constexpr char kWipeOnExit[] = "penvale:wipe-on-exit";

// --- settings and interface state
inline constexpr char kSettings[] = "penvale:settings-v1";
inline constexpr char kTypoMigration[] = "penvale:typo-v2";
inline constexpr char kMode[] = "penvale:mode-v1";
inline constexpr char kShelfKind[] = "penvale:shelf-kind-v1";
inline constexpr char kCovers[] = "penvale:covers-v1";
inline constexpr char kWarnHide[] = "penvale:warnhide-v1";
inline constexpr char kCharsRecountPrefix[] = "penvale:chars-v2:";  // + workId
inline constexpr char kSubmitProfilePrefix[] = "penvale:submit-profile-v1:";
inline constexpr char kTreeWidth[] = "penvale:tree-width-v1";  // the chapter tree's width in px
// + workId: "1" once the asset panel has sorted the work's web-lookup cards under the newer rules
inline constexpr char kAssetClsPrefix[] = "penvale:assetcls-v1:";
// + workId: ids of consistency issues the author marked as no problem
inline constexpr char kConIgnorePrefix[] = "penvale:conignore-v1:";

// --- counters and statistics
inline constexpr char kStats[] = "penvale:stats-v1";
inline constexpr char kStatsHistory[] = "penvale:stats-history-v1";
inline constexpr char kChapterGoalsPrefix[] = "penvale:chapgoals-v1:";  // + workId

// --- safety
inline constexpr char kSnapshotDay[] = "penvale:db-snap-day-v1";
inline constexpr char kSnapshotAutoOff[] = "penvale:db-snap-auto-off-v1";

// --- model profiles and usage (the keys themselves live in the keychain)
inline constexpr char kLlmProfiles[] = "penvale:llm-profiles-v1";
inline constexpr char kLegacyLlmProfile[] = "penvale:llm-v1";
inline constexpr char kAiUsage[] = "penvale:ai-usage-v1";
// source workId → where a stopped batch script conversion left off
inline constexpr char kBatchAdapt[] = "penvale:batch-adapt-v1";

inline constexpr KvKey kTable[] = {
    {kWorks, false, OnExitWipe::Keep},
    {kLegacyDoc, false, OnExitWipe::Keep},
    {kDocCopyPrefix, true, OnExitWipe::Keep},
    {kOutlinePrefix, true, OnExitWipe::Keep},
    {kOutlinePending, false, OnExitWipe::Keep},
    {kForeshadowsPrefix, true, OnExitWipe::Keep},
    {kDraftPrefix, true, OnExitWipe::Keep},
    {kAssetsPrefix, true, OnExitWipe::Keep},
    {kMemoryPrefix, true, OnExitWipe::Keep},
    {kStoryboardPrefix, true, OnExitWipe::Keep},
    {kWipeOnExit, false, OnExitWipe::Keep},

    {kSettings, false, OnExitWipe::Remove},
    {kTypoMigration, false, OnExitWipe::Remove},
    {kMode, false, OnExitWipe::Remove},
    {kShelfKind, false, OnExitWipe::Remove},
    {kCovers, false, OnExitWipe::Remove},
    {kWarnHide, false, OnExitWipe::Remove},
    {kCharsRecountPrefix, true, OnExitWipe::Remove},
    {kSubmitProfilePrefix, true, OnExitWipe::Remove},
    {kTreeWidth, false, OnExitWipe::Remove},
    {kAssetClsPrefix, true, OnExitWipe::Remove},
    {kConIgnorePrefix, true, OnExitWipe::Remove},
    {kStats, false, OnExitWipe::Remove},
    {kStatsHistory, false, OnExitWipe::Remove},
    {kChapterGoalsPrefix, true, OnExitWipe::Remove},
    {kSnapshotDay, false, OnExitWipe::Remove},
    {kSnapshotAutoOff, false, OnExitWipe::Remove},
    {kLlmProfiles, false, OnExitWipe::Remove},
    {kLegacyLlmProfile, false, OnExitWipe::Remove},
    {kAiUsage, false, OnExitWipe::Remove},
    {kBatchAdapt, false, OnExitWipe::Remove},
};

/// The row a stored key belongs to, or null for a key no feature declares.
const KvKey* find(QStringView key);
/// Keys no row declares are removed: the wipe keeps only what is known to need keeping.
bool keptByExitWipe(QStringView key);

}  // namespace penvale::kvkeys
