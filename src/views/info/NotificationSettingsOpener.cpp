/*
 * Tries a fixed list of settings programs in order and starts the first one found, with both the
 * search and the start going through the launcher passed in.
 */
#include "views/info/NotificationSettingsOpener.h"

#include <QProcess>
#include <QStandardPaths>

namespace tolvane::views {

QString SystemProgramLauncher::findExecutable(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

bool SystemProgramLauncher::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

const std::vector<SettingsProgram>& notificationSettingsPrograms() {
    // The order is the preference when several are installed.
    static const std::vector<SettingsProgram> programs{
        {QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}},
        {QStringLiteral("xfce4-notifyd-config"), {}},
    };
    return programs;
}

bool openNotificationSettings(ProgramLauncher& launcher) {
    for (const SettingsProgram& program : notificationSettingsPrograms()) {
        const QString path = launcher.findExecutable(program.name);
        if (!path.isEmpty()) {
            // The first program found decides the result: if it fails to start, the later ones are
            // not tried.
            return launcher.startDetached(path, program.arguments);
        }
    }
    return false;
}

}  // namespace tolvane::views
