#pragma once
// A snapshot of figures about the program and the running process for the
// About sheet's statistics. Collecting only reads (files' metadata, the
// settings, /proc) and walks the program's files, so it runs off the GUI
// thread; every failure falls back to a value.

#include "gate/Bytes.h"
#include "gate/SelfCheckKey.h"
#include "gate/UserDefaults.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tolvane::views {

struct AboutDiagnostics {
    std::uint64_t bundleSizeBytes = 0;
    std::uint64_t dbSizeBytes = 0;
    std::uint64_t residentMemoryBytes = 0;
    std::int64_t launchCount = 0;
    bool selfCheckPassed = false;
    std::optional<std::int64_t> statusListSerial;
    std::optional<std::chrono::system_clock::time_point> previousLaunchAt;
    std::chrono::system_clock::time_point processStartedAt;
    std::optional<QString> applicationSupportDir;

    // Where a collection reads from; tests hand in their own.
    struct Sources {
        // The program file itself and its installed resource folder (the
        // folder may be missing).
        std::filesystem::path programFile;
        std::filesystem::path resourceFolder;
        std::filesystem::path dataDirectory;
        gate::UserDefaults defaults;
        gate::SelfCheckKey selfCheckKey;
        std::function<std::optional<gate::Bytes>()> bundledStatus;
        std::function<std::optional<gate::Bytes>()> storedStatus;
        std::function<std::uint64_t()> residentBytes;
        std::function<std::optional<std::chrono::system_clock::time_point>()> processStart;
    };

    // This program's own places, settings and process.
    [[nodiscard]] static Sources defaultSources();

    [[nodiscard]] static AboutDiagnostics collect(const Sources& sources);

    // Allocated bytes (st_blocks × 512) of the regular files at or under
    // `place`, hidden ones included; links are never followed and entries
    // that cannot be read are skipped. 0 when `place` cannot be read.
    [[nodiscard]] static std::uint64_t allocatedSize(const std::filesystem::path& place);

    // Sizes of "store.sqlite" and its "-wal" and "-shm" companions in
    // `dataDirectory`; a missing file adds nothing.
    [[nodiscard]] static std::uint64_t databaseSize(const std::filesystem::path& dataDirectory);
};

}  // namespace tolvane::views
