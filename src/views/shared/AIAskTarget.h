#pragma once

#include <QUuid>

#include <filesystem>

namespace tolvane::views {

// One request to ask the language model about a file: a fresh identifier
// for every request, so asking about the same file again opens a new sheet.
struct AIAskTarget {
    QUuid id = QUuid::createUuid();
    std::filesystem::path url;
    bool operator==(const AIAskTarget&) const = default;
};

}  // namespace tolvane::views
