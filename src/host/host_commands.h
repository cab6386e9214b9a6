#pragma once
// The commands that report where the program keeps its files.
namespace penvale::host {

class CommandDispatcher;
class Places;

/// Registers `app_paths` and `db_file_path`. `places` must outlive `dispatcher`.
void registerPlaceCommands(CommandDispatcher& dispatcher, const Places& places);

}  // namespace penvale::host
