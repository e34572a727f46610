#pragma once
// The latest known state of one table row's file, as the status cache keeps
// it: inspected (with its figures), failed (with the reason shown to the
// user), waiting for (re-)inspection, or missing when it was inspected.
// A plain value; equal when the case and its payload are equal.

#include "compression/FileCompressionInfo.h"

#include <cstdint>
#include <string>
#include <variant>

namespace tolvane::scanning {

class FileStatusEntry {
public:
    enum class Kind : std::uint8_t { loaded, error, notInspected, notFound };

    // `notInspected`: what an absent key reads as.
    FileStatusEntry() = default;

    [[nodiscard]] static FileStatusEntry loaded(const compression::FileCompressionInfo& info) {
        return FileStatusEntry(Storage(std::in_place_index<0>, info));
    }
    // `message` is the user-facing reason of the failed inspection.
    [[nodiscard]] static FileStatusEntry error(std::string message) {
        return FileStatusEntry(Storage(std::in_place_index<1>, std::move(message)));
    }
    [[nodiscard]] static FileStatusEntry notInspected() { return {}; }
    [[nodiscard]] static FileStatusEntry notFound() { return FileStatusEntry(Storage(std::in_place_index<3>)); }

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isLoaded() const { return m_value.index() == 0; }
    // The inspected figures, or null for any other case.
    [[nodiscard]] const compression::FileCompressionInfo* loadedInfo() const { return std::get_if<0>(&m_value); }
    // True for a loaded entry whose status is `kind`.
    [[nodiscard]] bool isLoaded(compression::FileCompressionStatus::Kind kind) const {
        const auto* info = loadedInfo();
        return info != nullptr && info->status.kind == kind;
    }
    // The reason of an `error` entry; empty for any other case.
    [[nodiscard]] const std::string& errorMessage() const;

    friend bool operator==(const FileStatusEntry&, const FileStatusEntry&) = default;

private:
    struct NotInspected {
        friend bool operator==(NotInspected, NotInspected) = default;
    };
    struct NotFound {
        friend bool operator==(NotFound, NotFound) = default;
    };
    // Alternatives in the order of Kind.
    using Storage = std::variant<compression::FileCompressionInfo, std::string, NotInspected, NotFound>;

    explicit FileStatusEntry(Storage value) : m_value(std::move(value)) {}

    Storage m_value{std::in_place_index<2>};
};

}  // namespace tolvane::scanning
