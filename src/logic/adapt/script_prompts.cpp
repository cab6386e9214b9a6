/*
 * Builds the screenwriter prompts from text files bundled in the adapt_prompts Qt resource. The
 * system prompt is read once. The user prompt is assembled from keyed pieces of a second resource,
 * with {label}, {title} and {hint} filled in, and ends with the source text. adaptationProfile
 * adjusts a model profile for long output that must follow the format, and oversizeMessage
 * measures the source in code points against kSourceLimit.
 */
#include "logic/adapt/script_prompts.h"

#include <QHash>
#include <mutex>

#include "core/resources.h"
#include "core/text.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initAdaptPrompts() { Q_INIT_RESOURCE(adapt_prompts); }

namespace penvale::adapt {

namespace {

QString adaptResource(const QString& name) {
  // call_once registers the resource exactly once, even if several threads ask at the same moment,
  // and always before any :/adapt/ path is read.
  static std::once_flag once;
  std::call_once(once, initAdaptPrompts);
  return resources::text(QStringLiteral(":/adapt/") + name);
}

// The fixed pieces of the user message, one "key<TAB>text" per line of the resource.
const QHash<QString, QString>& screenwriterPieces() {
  // Parsed once on first use. A line with no tab, or a tab at index 0, is skipped, and a repeated
  // key keeps its later line.
  static const QHash<QString, QString> pieces = [] {
    QHash<QString, QString> out;
    for (const QString& line : adaptResource(QStringLiteral("screenwriter_user.txt")).split(u'\n')) {
      const qsizetype tab = line.indexOf(u'\t');
      if (tab > 0) out.insert(line.left(tab), line.mid(tab + 1));
    }
    return out;
  }();
  return pieces;
}

// An unknown key gives an empty string, so a missing piece simply drops out of the message.
QString screenwriterPiece(const QString& key) { return screenwriterPieces().value(key); }

}  // namespace

QString formWord(ScriptForm form) {
  return form == ScriptForm::Film ? QStringLiteral("film") : QStringLiteral("tv");
}

ScriptForm formFromWord(const QString& word) {
  // Only the exact word "film" maps to Film.
  return word == QLatin1String("film") ? ScriptForm::Film : ScriptForm::Tv;
}

QString screenwriterSystem() {
  static const QString system = adaptResource(QStringLiteral("screenwriter_system.txt"));
  return system;
}

QString screenwriterUser(ScriptForm form, const QString& label, const QString& title, const QString& hint,
                         const QString& source) {
  QString user = screenwriterPiece(formWord(form));
  if (!label.isEmpty())
    user += screenwriterPiece(QStringLiteral("label")).replace(QLatin1String("{label}"), label);
  user += u'\n';
  user += screenwriterPiece(QStringLiteral("title")).replace(QLatin1String("{title}"), title);
  user += u'\n';
  // The hint is trimmed both for the emptiness test and for the text inserted into the piece.
  if (!hint.trimmed().isEmpty())
    user += screenwriterPiece(QStringLiteral("hint")).replace(QLatin1String("{hint}"), hint.trimmed());
  user += QLatin1String("\n\n");
  user += screenwriterPiece(QStringLiteral("source"));
  user += QLatin1String("\n\n");
  user += source;
  return user;
}

ai::ModelProfile adaptationProfile(const ai::ModelProfile& profile) {
  ai::ModelProfile p = profile;
  // maxTokens and timeout are raised but never lowered, and temperature is lowered but never
  // raised. For example, 8000 tokens, 60 s and 0.9 become 8000, 150 and 0.5.
  p.maxTokens = qMax(p.maxTokens, 4000);
  p.timeout = qMax(p.timeout, 150);
  p.temperature = qMin(p.temperature, 0.5);
  return p;
}

qsizetype sourceLength(const QString& source) { return text::codePointLength(source); }

QString oversizeMessage(const QString& source) {
  const qsizetype n = sourceLength(source);
  // A source of exactly kSourceLimit code points still passes.
  if (n <= kSourceLimit) return QString();
  return QStringLiteral("这一章 %1 字，超过单次改编上限 %2 字。先在正文里把它拆成一节再改。")
      .arg(n)
      .arg(kSourceLimit);
}

}  // namespace penvale::adapt
