// Test entry with an offscreen QApplication and a private settings and data
// home per test process.

#include "app/UserDefaults.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // no notification server: nothing is shown
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tolvane::app::configureUserDefaults();
    return RUN_ALL_TESTS();
}
