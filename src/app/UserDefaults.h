#pragma once
// The user's defaults database: QSettings under "quillhart" / "Tolvane"
// ($XDG_CONFIG_HOME/quillhart/Tolvane.conf).

#include <QDateTime>
#include <QSettings>

#include <memory>
#include <optional>
#include <string>

namespace tolvane::app {

// Sets the organisation and application names that a default-constructed
// QSettings uses. Needs no QCoreApplication; call before any settings use.
void configureUserDefaults();

// The standard user defaults.
[[nodiscard]] std::unique_ptr<QSettings> standardUserDefaults();

// Makes the file of `settings` its owner's alone whatever the umask: a
// missing one is made empty (0600, in a folder made 0700), which Qt's later
// writes keep, as they keep an existing file's permissions; an existing one
// and its folder lose group and other access. Returns the reason, in words
// for the user, when the folder is refused (a symbolic link, another user's,
// or below a folder others may write: support::makePrivateDirectory): the
// program does not start then. A file that cannot be made otherwise is told
// in the log (Qt then fails its writes as before) and gives nothing.
[[nodiscard]] std::optional<std::string> makeUserDefaultsPrivate(const QSettings& settings);

// The line a program that cannot start for `reason` writes on standard error.
[[nodiscard]] std::string settingsFailureLine(const std::string& reason);

// Launch bookkeeping of the window mode: "lastLaunchAt" moves to
// "previousLaunchAt" when it holds a date (anything else is overwritten and
// leaves "previousLaunchAt" alone), `now` becomes "lastLaunchAt", and
// "launchCount" (absent or not an integer counts as 0) grows by one,
// staying at its largest value once there.
void recordLaunch(QSettings& defaults, const QDateTime& now);

}  // namespace tolvane::app
