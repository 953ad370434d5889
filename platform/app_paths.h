#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velkarin {

inline constexpr const char* APP_NAME = "Velkarin";
inline constexpr std::uint16_t SINGLE_INSTANCE_PORT = 54321;

// The application directory (the folder of the running executable) joined with `filename`.
// The settings and history files live there, whatever the working directory is.
// Needs a QCoreApplication.
std::filesystem::path get_config_path(const std::string& filename);

// The program's read-only resources joined with `relative_path`. They are compiled into the
// executable, so the result is a Qt resource path that QFile and QIcon open.
QString get_resource_path(const QString& relative_path);

// The files of one run, resolved once at start-up.
struct AppFiles {
    std::filesystem::path config_file;
    std::filesystem::path history_file;
    QString icon_file;
    std::filesystem::path log_file;
    std::filesystem::path activity_file;  // the activity log, one line per measured minute
};
AppFiles resolve_app_files();

}  // namespace velkarin
