// Entry point of the widget tests: one QApplication with the program's look for the whole run
// (offscreen when ctest sets QT_QPA_PLATFORM), then every GoogleTest case on the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>

#include "windows/look/look_and_feel.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velkarin::apply_look_and_feel(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
