#pragma once
// The colours the storage dialog's texts and marks take, named by meaning so
// the rules stay free of the GUI; the window turns them into colours.

namespace tolvane::views {

enum class VolumeTint { accent, green, orange, red, secondary };

}  // namespace tolvane::views
