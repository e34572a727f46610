#include "models/IncompressibleFile.h"
#include "models/ModelContext.h"
#include "support/Utf8Text.h"

#include <chrono>
#include <exception>

namespace tolvane::models {

std::unordered_map<std::string, std::shared_ptr<IncompressibleFile>> IncompressibleFile::recordsByPath(
    ModelContext& context) {
    std::unordered_map<std::string, std::shared_ptr<IncompressibleFile>> table;
    try {
        for (auto& row : context.fetch<IncompressibleFile>()) {
            table.try_emplace(row->targetPath(), row);
        }
    } catch (const std::exception&) {
        return {};
    }
    return table;
}

std::unordered_set<std::string> IncompressibleFile::allPaths(ModelContext& context) {
    std::unordered_set<std::string> paths;
    try {
        for (const auto& row : context.fetch<IncompressibleFile>()) {
            paths.insert(row->targetPath());
        }
    } catch (const std::exception&) {
        return {};
    }
    return paths;
}

void IncompressibleFile::record(std::span<const PathAndSize> files, ModelContext& context) {
    if (files.empty()) {
        return;
    }
    const Date now = std::chrono::system_clock::now();
    auto existing = recordsByPath(context);
    std::unordered_set<std::string> seen;
    for (const auto& [path, size] : files) {
        std::string text = support::pathText(path);
        if (!seen.insert(text).second) {
            continue;
        }
        if (const auto found = existing.find(text); found != existing.end()) {
            found->second->setRecordedAt(now);
            found->second->setSizeAtRecord(size);
        } else {
            context.insert(std::make_shared<IncompressibleFile>(IncompressibleFileFields{std::move(text), now, size}));
        }
    }
}

}  // namespace tolvane::models
