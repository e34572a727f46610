#pragma once
// The desktop's programs behind the windows' actions (browser, file manager,
// settings program) may be missing. An action that cannot be carried out says
// so in one alert instead of doing nothing.

#include <QString>

class QUrl;
class QWidget;

namespace tolvane::views {

// Logs `line` and shows it in a window-modal alert over `window` (null: the
// topmost modal sheet, else the active window, else an alert of its own). Opened with open(); returns at once.
void reportUnavailableAction(const QString& line, QWidget* window = nullptr);

// The alert's line for a web link no browser opened.
[[nodiscard]] QString webLinkFailureLine(const QUrl& url);
// The alert's line when neither a file manager nor the desktop's opener
// shows the files.
[[nodiscard]] QString revealFailureLine();
// The alert's line when no program opens the files ("Finder で開く").
[[nodiscard]] QString openFailureLine();

// Opens the link with the desktop's browser; reports when nothing opened it.
// Returns whether a browser was started.
bool openWebLink(const QUrl& url, QWidget* window = nullptr);

}  // namespace tolvane::views
