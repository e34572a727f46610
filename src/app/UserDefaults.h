#pragma once
// The user's defaults database: QSettings under "quillhart" / "Tolvane"
// ($XDG_CONFIG_HOME/quillhart/Tolvane.conf).

#include <QDateTime>
#include <QSettings>

#include <memory>

namespace tolvane::app {

// Sets the organisation and application names that a default-constructed
// QSettings uses. Needs no QCoreApplication; call before any settings use.
void configureUserDefaults();

// The standard user defaults.
[[nodiscard]] std::unique_ptr<QSettings> standardUserDefaults();

// Makes the file of `settings` its owner's alone whatever the umask: a
// missing one is made empty (0600, in a folder made 0700), which Qt's later
// writes keep, as they keep an existing file's permissions; an existing one
// and its folder lose group and other access. A file that cannot be made is
// told in the log (Qt then fails its writes as before).
void makeUserDefaultsPrivate(const QSettings& settings);

// Launch bookkeeping of the window mode: "lastLaunchAt" moves to
// "previousLaunchAt" when it holds a date (anything else is overwritten and
// leaves "previousLaunchAt" alone), `now` becomes "lastLaunchAt", and
// "launchCount" (absent or not an integer counts as 0) grows by one,
// staying at its largest value once there.
void recordLaunch(QSettings& defaults, const QDateTime& now);

}  // namespace tolvane::app
