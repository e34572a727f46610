#pragma once
// What the window application sets up on the desktop before its first
// window: the product's name, Qt's own texts in Japanese and the icon theme.

namespace tolvane::views {

// The name every window title and the desktop's window list show.
inline constexpr const char* applicationDisplayName = "Brisma";
// The desktop entry (brisma.desktop) that starts the window application.
inline constexpr const char* desktopFileName = "brisma";

// Names the application "Brisma" (windows without a title of their own, popup
// menus and sheets included, carry that name) and ties it to its desktop
// entry; loads Qt's own catalogue for Japanese whatever the session's locale,
// since the program's texts are Japanese (file dialogs, line-edit menus and
// standard buttons then match them), and makes Japanese the default locale,
// file dialogs' sizes, types and dates included; picks the icon theme. A missing
// catalogue is logged and leaves Qt's English texts. Needs a QApplication;
// the window session calls it before its first window, and again does nothing.
void prepareDesktopApplication();

}  // namespace tolvane::views
