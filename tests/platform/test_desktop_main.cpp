// Entry point of the desktop services' tests: one QCoreApplication for the whole run, whose
// event loop delivers the D-Bus replies, then every GoogleTest case on its thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
