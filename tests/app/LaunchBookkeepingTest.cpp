/*
 * Checks how recordLaunch moves the stored launch times along: the old lastLaunchAt becomes
 * previousLaunchAt, the given time becomes lastLaunchAt, and launchCount grows by one. One test
 * passes the state from launch to launch through an INI file in a temporary folder, the other
 * starts from values that can't be used.
 */
#include "app/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace tolvane::app;

namespace {

// The .678 makes the equality checks below fail if a stored time loses its milliseconds.
const QDateTime first = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.678Z"), Qt::ISODateWithMs);
const QDateTime second = first.addSecs(3600);

}  // namespace

TEST(LaunchBookkeeping, FirstAndSecondLaunch) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.conf"));
    {
        // The scope ends before the next launch because QSettings writes pending changes in its
        // destructor.
        QSettings defaults(file, QSettings::IniFormat);
        recordLaunch(defaults, first);
    }
    {
        QSettings defaults(file, QSettings::IniFormat);  // read back from disk
        EXPECT_EQ(defaults.value(QStringLiteral("lastLaunchAt")).toDateTime(), first);
        EXPECT_FALSE(defaults.contains(QStringLiteral("previousLaunchAt")));
        EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), 1);
        recordLaunch(defaults, second);
    }
    QSettings defaults(file, QSettings::IniFormat);
    EXPECT_EQ(defaults.value(QStringLiteral("lastLaunchAt")).toDateTime(), second);
    EXPECT_EQ(defaults.value(QStringLiteral("previousLaunchAt")).toDateTime(), first);
    EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), 2);
}

TEST(LaunchBookkeeping, ValuesOfAnotherTypeAreNotTakenForDatesOrCounts) {
    QTemporaryDir dir;
    QSettings defaults(dir.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat);
    defaults.setValue(QStringLiteral("previousLaunchAt"), first);
    // Text that is no date must not push out the good previousLaunchAt, and a count that is no
    // number starts again, so one launch gives 1.
    defaults.setValue(QStringLiteral("lastLaunchAt"), QStringLiteral("yesterday"));
    defaults.setValue(QStringLiteral("launchCount"), QStringLiteral("many"));
    recordLaunch(defaults, second);
    EXPECT_EQ(defaults.value(QStringLiteral("previousLaunchAt")).toDateTime(), first);
    EXPECT_EQ(defaults.value(QStringLiteral("lastLaunchAt")).toDateTime(), second);
    EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), 1);

    // At the largest qint64 the count stays put, since adding one would overflow.
    defaults.setValue(QStringLiteral("launchCount"), std::numeric_limits<qint64>::max());
    recordLaunch(defaults, second);
    EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), std::numeric_limits<qint64>::max());
}
