#pragma once
// The licence notices that ship with the program (NOTICES.txt, compiled in
// and installed under share/doc/brisma) and the text the notices sheet
// shows for them.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane::views {

// Finds the notices' bytes; nothing when there are none. Any thread.
using NoticesLookup = std::function<std::optional<QByteArray>()>;

// The copy compiled into the program.
[[nodiscard]] std::optional<QByteArray> bundledNotices();

// What the sheet shows for `bytes`: the text unchanged when it is valid
// UTF-8, otherwise a failure text; a missing file has its own text.
[[nodiscard]] QString noticesText(const std::optional<QByteArray>& bytes);

}  // namespace tolvane::views
