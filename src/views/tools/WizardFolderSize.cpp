/*
 * Adds up file sizes below a folder by giving walkTree() a visitor that sees one entry at a time,
 * adds to a local total and answers whether to descend. A requested stop leaves the walk by an
 * exception and discards the total. A walk error also ends the walk, but the total so far is
 * returned.
 */
#include "views/tools/WizardFolderSize.h"

#include "platform/Platform.h"
#include "registration/Errors.h"
#include "registration/PackageTraversalPolicy.h"
#include "registration/TreeWalker.h"

#include <sys/stat.h>

#include <limits>

namespace tolvane::views {

namespace {

namespace walk = registration::detail;

// Thrown from the visitor to leave the walk at once.
struct WalkStopped {};

// The name is tried first. An entry whose status cannot be had counts as not hidden.
bool isHidden(walk::WalkEntry& entry) {
    if (entry.name().front() == '.') {
        return true;
    }
    const auto& status = entry.status();
    return status && (status->flags & platform::UF_HIDDEN) != 0;
}

std::int64_t addClamped(std::int64_t total, std::uint64_t size) {
    // Compared as unsigned before the cast, so a huge size cannot turn negative: with `total` at
    // largest - 10, a size of 10 or more gives largest. `total` must not be negative, or the
    // subtraction would overflow.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const auto room = static_cast<std::uint64_t>(largest - total);
    return size >= room ? largest : total + static_cast<std::int64_t>(size);
}

}  // namespace

std::optional<std::int64_t> wizardFolderSize(const std::filesystem::path& folder, std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    const std::function<walk::Descend(walk::WalkEntry&)> visit = [&](walk::WalkEntry& entry) {
        if (stop.stop_requested()) {
            throw WalkStopped();
        }
        if (entry.type() == walk::EntryType::symbolicLink || entry.type() == walk::EntryType::other) {
            return walk::Descend::no;
        }
        if (isHidden(entry)) {
            return walk::Descend::no;
        }
        if (entry.type() == walk::EntryType::directory) {
            const bool skip =
                registration::PackageTraversalPolicy::shouldSkipDescendants(entry.path(), entry.isPackage());
            return skip ? walk::Descend::no : walk::Descend::yes;
        }
        const auto& status = entry.status();
        if (status && S_ISREG(status->mode)) {
            total = addClamped(total, status->size);
        }
        return walk::Descend::no;
    };
    try {
        (void)walk::walkTree(folder, true, visit);
    } catch (const WalkStopped&) {
        return std::nullopt;
    } catch (const registration::TreeWalkError&) {
        // The total covers what could be read, as for a single unreadable entry.
    }
    return total;
}

}  // namespace tolvane::views
