#pragma once

#include <QString>

class QWidget;

namespace velkarin::testing {

// Renders `widget` with QWidget::grab() into "<name>.png" and returns the file's path. The
// folder is $VELKARIN_SHOTS_DIR when set (to look at the pictures), else a temporary folder
// of this process that is removed at exit. Returns an empty text when the file cannot be
// written.
QString save_screenshot(QWidget& widget, const QString& name);

// The folder of the screenshots above (made when missing), for pictures that other programs
// take; empty when it cannot be made.
QString shots_dir();

}  // namespace velkarin::testing
