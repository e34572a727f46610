#pragma once
// The table's context menu for a set of rows, built from the content that
// SelectionActions::contextMenu() computes: compress, decompress, the
// Finder group (open, reveal, ask the language model), re-inspect and
// remove. The menu only shows; each item calls back.

#include "views/main/SelectionActions.h"

#include <functional>

class QMenu;
class QWidget;

namespace tolvane::views {

struct RowMenuActions {
    std::function<void()> compress;
    std::function<void()> decompress;
    std::function<void(const std::vector<std::string>& urls)> openInFinder;
    std::function<void(const std::vector<std::string>& urls)> revealInFinder;
    std::function<void(const std::vector<std::string>& urls)> askAI;
    std::function<void()> reinspect;
    std::function<void()> removeRegistration;
};

// A new menu (deleted when closed), or null for no content.
[[nodiscard]] QMenu* makeRowContextMenu(const std::optional<ContextMenuContent>& content, const RowMenuActions& actions,
                                        QWidget* parent);

}  // namespace tolvane::views
