#include "core/titles.h"

#include <QSet>

namespace penvale::titles {

namespace {

// QChar::isSpace covers U+3000; U+FEFF is added because pasted titles often carry it.
bool isTitleSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// C0 and C1 controls and the bidirectional marks, embeddings, overrides and isolates: a
// title with U+202E shows its text reversed on the shelf and in file names.
bool isInvisibleControl(QChar c) {
  const char16_t u = c.unicode();
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool isDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= QChar(0xFF10) && c <= QChar(0xFF19)); }
bool isOpen(QChar c) { return c == u'(' || c == QChar(0xFF08); }
bool isClose(QChar c) { return c == u')' || c == QChar(0xFF09); }

QString numbered(const QString& base, int n) {
  return base + QChar(0xFF08) + QString::number(n) + QChar(0xFF09);
}

}  // namespace

QString normalizeTitle(const QString& title) {
  const QString nfc = title.normalized(QString::NormalizationForm_C);
  QString out;
  out.reserve(nfc.size());
  bool gap = false;
  for (QChar c : nfc) {
    if (isTitleSpace(c)) {
      gap = !out.isEmpty();
      continue;
    }
    if (isInvisibleControl(c)) continue;
    if (gap) out.append(u' ');
    gap = false;
    out.append(c);
  }
  return out;
}

QString withoutControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!isInvisibleControl(c)) out.append(c);
  return out;
}

QString titleKey(const QString& title) {
  QString key = normalizeTitle(title).normalized(QString::NormalizationForm_KC);
  // NFKC turns full-width brackets into ASCII ones; both kinds meet on the full-width form.
  key.replace(u'(', QChar(0xFF08));
  key.replace(u')', QChar(0xFF09));
  return key.toLower();
}

QString titleBase(const QString& title) {
  const QString norm = normalizeTitle(title);
  qsizetype i = norm.size();
  if (i < 3 || !isClose(norm[i - 1])) return norm;
  --i;
  const qsizetype digitsEnd = i;
  while (i > 0 && isDigit(norm[i - 1])) --i;
  if (i == digitsEnd || i == 0 || !isOpen(norm[i - 1])) return norm;
  --i;
  while (i > 0 && norm[i - 1] == u' ') --i;
  // A title that is nothing but a number keeps it, so a suggestion never loses the title.
  if (i == 0) return norm;
  return norm.first(i);
}

FreeTitle suggestFreeTitle(const QString& title, const QStringList& existing) {
  const QString norm = normalizeTitle(title);
  QSet<QString> keys;
  keys.reserve(existing.size());
  for (const QString& t : existing) keys.insert(titleKey(t));
  if (!keys.contains(titleKey(norm))) return {norm, false};
  const QString base = titleBase(norm);
  for (int n = 2;; ++n) {
    QString candidate = numbered(base, n);
    if (!keys.contains(titleKey(candidate))) return {candidate, true};
  }
}

}  // namespace penvale::titles
