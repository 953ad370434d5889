/*
 * Saves pictures of widgets as PNG files in a folder chosen by environment variable or made for
 * the run.
 */
#include "gui_test_support.h"

#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

namespace velkarin::testing {

QString shots_dir() {
    // Static, so every call shares one folder that lasts until the process exits.
    static QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("VELKARIN_SHOTS_DIR");
    if (folder.isEmpty())
        folder = temporary.path();
    return QDir().mkpath(folder) ? folder : QString();
}

QString save_screenshot(QWidget& widget, const QString& name) {
    const QString folder = shots_dir();
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(name + ".png");
    return widget.grab().save(path, "PNG") ? path : QString();
}

}  // namespace velkarin::testing
