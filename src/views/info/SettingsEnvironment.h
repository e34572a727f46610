#pragma once
// What the settings window needs from the running session. Every member may
// be left empty: the window then shows what it can (an undetermined
// permission, no reschedule, nothing opened).

#include "views/info/NotificationSettingsModel.h"
#include "views/info/PhysicalMemory.h"

namespace tolvane::app {
class NotificationScheduler;
class UserNotificationCenter;
}  // namespace tolvane::app

namespace tolvane::views {

class ProgramLauncher;

struct SettingsEnvironment {
    // The session's single notification center and scheduler.
    app::UserNotificationCenter* notificationCenter = nullptr;
    app::NotificationScheduler* scheduler = nullptr;
    // Replaces the scheduler's own reschedule (tests of late answers).
    NotificationSettingsModel::RescheduleStep reschedule;
    // Defaults to readPhysicalMemory.
    PhysicalMemoryReader physicalMemory;
    // Defaults to the system's PATH lookup and process start.
    ProgramLauncher* launcher = nullptr;
};

}  // namespace tolvane::views
