#pragma once
// Whether a name from a chapter, a search snippet or a card is a person or a setting (and
// which kind of setting), read from the name and a short text about it by fixed patterns.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/bible.h"

namespace penvale::bible {

struct Classification {
  AssetKind kind = AssetKind::Setting;  // Character or Setting
  QString category;                     // empty for a character
  QStringList why;                      // reasons in the order the tests ran
  bool confident = false;
};

Classification classifyEntry(const QString& title, const QString& text);

/// "自动归类：人物（生卒年、字）" or "自动归类：设定 / 地理（…）", at most three reasons.
QString describeClassification(const Classification& c);

/// The per-asset decision of the one-time tidy of cards saved from web lookups: a setting that
/// reads as a confident character becomes one, a setting without category gets one. Returns
/// the changed asset (updatedAt = now) or none when nothing changes or the card is not from
/// a web lookup.
std::optional<Asset> reclassifiedAsset(const Asset& asset, qint64 nowMs);

}  // namespace penvale::bible
