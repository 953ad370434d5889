/*
 * Decides where the program's files are: those on disk go beside the executable, while the icon
 * comes from the resources compiled into it.
 */
#include "platform/app_paths.h"

#include <QCoreApplication>

namespace velkarin {

std::filesystem::path get_config_path(const std::string& filename) {
    // Passing UTF-16 lets the path convert to the platform's own encoding, so folder names outside
    // ASCII survive on Windows.
    const std::filesystem::path folder(QCoreApplication::applicationDirPath().toStdU16String());
    return folder / filename;
}

QString get_resource_path(const QString& relative_path) {
    return ":/" + relative_path;
}

AppFiles resolve_app_files() {
    AppFiles files;
    files.config_file = get_config_path("config.json");
    files.history_file = get_config_path("history.json");
    files.log_file = get_config_path("velkarin.log");
    files.icon_file = get_resource_path("icon.ico");
    files.activity_file = get_config_path("activity.csv");
    return files;
}

}  // namespace velkarin
