#pragma once
// The screenwriter request that turns novel text into one episode of script, the profile it
// runs with, and the limits of what one request may carry.
#include <QString>

#include "logic/ai/profiles.h"

namespace penvale::adapt {

/// Source characters one adaptation or one batch episode may send.
inline constexpr int kSourceLimit = 12000;

enum class ScriptForm { Tv, Film };

/// "tv" or "film"; anything else reads as tv.
QString formWord(ScriptForm form);
ScriptForm formFromWord(const QString& word);

QString screenwriterSystem();
/// The user message: the form line, the episode label when given, the chapter title, the
/// author's hint (or an empty line), then the novel text.
QString screenwriterUser(ScriptForm form, const QString& label, const QString& title, const QString& hint,
                         const QString& source);

/// Scripts are long and should follow the format closely: at least 4000 output tokens and a
/// 150 s timeout, at most temperature 0.5.
ai::ModelProfile adaptationProfile(const ai::ModelProfile& profile);

/// What one request measures against kSourceLimit: code points, blanks included, since that is
/// what reaches the model.
qsizetype sourceLength(const QString& source);

/// "这一章 {n} 字，超过单次改编上限 12000 字。先在正文里把它拆成一节再改。" when the chapter's
/// text is too long for one adaptation, else empty.
QString oversizeMessage(const QString& source);

}  // namespace penvale::adapt
