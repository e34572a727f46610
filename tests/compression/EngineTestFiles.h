/*
 * Makes the inputs of the compression tests and reads their results back. The content makers are
 * deterministic: the same size and seed give the same bytes, so a test can write a file, run the
 * engine and build the expected content afresh instead of keeping it. The file helpers report
 * failed writes by exception, and the error wrapper turns an engine failure into a value that can
 * be compared with an expected one.
 */
#pragma once
// Small helpers of the engine's tests: content of varied compressibility,
// awkward files, whole-file I/O and the error an operation threw.

#include "compression/FileCompressing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::compression::testing {

// The FileCompressionError that `operation` threw, or nothing.
template <typename Operation>
std::optional<FileCompressionError> failureOf(Operation operation) {
    // Only FileCompressionError becomes a value; any other exception passes through to the caller.
    // The operation's own result is dropped.
    try {
        (void)operation();
    } catch (const FileCompressionError& error) {
        return error;
    }
    return std::nullopt;
}

inline std::vector<std::byte> textBytes(std::size_t size, std::uint32_t seed = 1) {
    static const std::vector<std::string> words = {"the ",  "quick ", "brown ", "fox ",         "jumps ", "over ",
                                                   "lazy ", "dog ",   "and ",   "compression ", "file ",  "line\n"};
    std::mt19937 random(seed);
    std::vector<std::byte> out;
    out.reserve(size);
    while (out.size() < size) {
        const std::string& word = words[random() % words.size()];
        for (const char c : word) {
            // The last word is cut so that the size is exact: for 5 bytes, "the " and one letter
            // of the next word.
            if (out.size() == size) {
                break;
            }
            out.push_back(static_cast<std::byte>(c));
        }
    }
    return out;
}

inline std::vector<std::byte> randomBytes(std::size_t size, std::uint32_t seed = 7) {
    std::mt19937_64 random(seed);
    std::vector<std::byte> out(size);
    for (std::byte& b : out) {
        // One 64-bit draw for each byte, of which the low eight bits are kept.
        b = static_cast<std::byte>(random() & 0xFF);
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.native());
    }
}

inline std::vector<std::byte> readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty content, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

// A file of `size` bytes that occupies (almost) no blocks.
inline void makeSparseFile(const std::filesystem::path& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Extending with ftruncate sets the length without writing data, so a 2 GiB file costs next to
    // nothing.
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        throw std::runtime_error("cannot make sparse " + path.native());
    }
    ::close(fd);
}

// Names in `directory` ending in ".slimtmp".
inline std::vector<std::string> workFilesIn(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        // extension() sees the last suffix only, so "a.txt.slimtmp" matches. Subfolders are
        // searched too, but the names come back without their folder.
        if (entry.path().extension() == ".slimtmp") {
            found.push_back(entry.path().filename().native());
        }
    }
    return found;
}

}  // namespace tolvane::compression::testing
