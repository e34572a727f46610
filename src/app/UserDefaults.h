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

// Launch bookkeeping of the window mode: "lastLaunchAt" moves to
// "previousLaunchAt" when it holds a date (anything else is overwritten and
// leaves "previousLaunchAt" alone), `now` becomes "lastLaunchAt", and
// "launchCount" (absent or not an integer counts as 0) grows by one,
// staying at its largest value once there.
void recordLaunch(QSettings& defaults, const QDateTime& now);

}  // namespace tolvane::app
