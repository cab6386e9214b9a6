/*
 * Exposes where the program keeps its files as two synchronous dispatcher commands. Each reads
 * from the Places through a stored pointer, so that Places must outlive the dispatcher.
 */
#include "host/host_commands.h"

#include <QJsonObject>

#include "host/commands.h"
#include "host/places.h"

namespace penvale::host {

void registerPlaceCommands(CommandDispatcher& dispatcher, const Places& places) {
  const Places* p = &places;
  // A failed lookup becomes the command's failure text unchanged; otherwise the four fields are
  // sent back as one JSON object.
  dispatcher.registerSync(QStringLiteral("app_paths"), [p](const QJsonObject&) {
    const auto paths = p->appPaths();
    if (!paths) return CommandResult::failure(paths.error());
    const Places::AppPaths& v = paths.value();
    return CommandResult::success(QJsonObject{
        {QStringLiteral("portable"), v.portable},
        {QStringLiteral("dataDir"), v.dataDir},
        {QStringLiteral("dbFile"), v.dbFile},
        {QStringLiteral("exeDir"), v.exeDir},
    });
  });
  dispatcher.registerSync(QStringLiteral("db_file_path"), [p](const QJsonObject&) {
    const auto file = p->dbFile();
    if (!file) return CommandResult::failure(file.error());
    return CommandResult::success(file.value());
  });
}

}  // namespace penvale::host
