#pragma once
// The text clean-up every asset read goes through: bodies that begin with labelled lines
// ("身份：…", "别名：…") become fields and aliases, and free-text relations are tidied into
// one part per target and role.
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace penvale::bible {

struct AssetText {
  QString body;
  QMap<QString, QString> fields;
  QStringList aliases;
  bool operator==(const AssetText&) const = default;
};

/// A body that begins with one of the labels 身份, 状态, 首见, 别名, 关系, 备注 is read line by
/// line into `role`, `state`, `appear` ("第{n}章", n the number before 章), `relation`,
/// aliases and the body (a field already set keeps its value); any other body stays as it is.
/// The fields always pass through tidyFields.
AssetText sanitizeAssetText(const QString& body, const QMap<QString, QString>& fields,
                            const QStringList& aliases);

/// Trimmed values, empty ones dropped, "关系" stored as `relation`, whose phrases are
/// tidied (one part per target and role, exact duplicates dropped, at most six parts).
QMap<QString, QString> tidyFields(const QMap<QString, QString>& fields);

struct RelationPhrase {
  QStringList targets;
  QString role;  ///< canonical role word
  bool operator==(const RelationPhrase&) const = default;
};

/// "张三、李四之师" → targets 张三 and 李四, role 师; none when no connector (之, 的, 为,
/// 是) yields a known role word.
std::optional<RelationPhrase> parseRelationPhrase(const QString& part);

/// The aliases typed into one box: split at 、 , ， ; ； and white space; blanks, the title
/// and duplicates dropped, first occurrence kept.
QStringList splitAliases(const QString& text, const QString& title);

}  // namespace penvale::bible
