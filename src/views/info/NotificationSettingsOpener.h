#pragma once
// Opens the desktop's notification settings: the first known settings
// program found on PATH, started detached with fixed arguments and no shell.

#include <QString>
#include <QStringList>

#include <vector>

namespace tolvane::views {

// Finding and starting programs; replaced in tests so that none is started.
class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;
    // The absolute path of `name` on PATH, or an empty text.
    [[nodiscard]] virtual QString findExecutable(const QString& name) = 0;
    // Starts the program detached; false when it could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

// QStandardPaths::findExecutable and QProcess::startDetached.
class SystemProgramLauncher final : public ProgramLauncher {
public:
    [[nodiscard]] QString findExecutable(const QString& name) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};

struct SettingsProgram {
    QString name;
    QStringList arguments;
};

// GNOME, KDE Plasma and Xfce, in that order.
[[nodiscard]] const std::vector<SettingsProgram>& notificationSettingsPrograms();

// Starts the first program of the list found on PATH. Whether a program was
// started; the caller tells the user when none was.
bool openNotificationSettings(ProgramLauncher& launcher);

}  // namespace tolvane::views
