#pragma once
// Prose-like text files for the benchmarks: they compress about as well as
// source code or documents do. Deterministic for a given seed.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tolvane::bench {

inline std::string proseText(std::size_t size, std::mt19937& random) {
    static const char* const words[] = {
        "the",   "volume", "of",      "compressed", "files",  "and",   "a",       "folder", "which",   "holds",
        "space", "freed",  "engine",  "block",      "chunk",  "proof", "digest",  "every",  "rewrite", "user",
        "quiet", "batch",  "workers", "in",         "flight", "bound", "summary", "saved",  "bytes",   "ratio"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        if (random() % 97 == 0) {
            text += std::to_string(random() % 100000);
        }
        text += random() % 14 == 0 ? ".\n" : " ";
    }
    text.resize(size);
    return text;
}

// Writes `files` text files of `bytes` each into `folder` (created) as
// file-<n>.txt and returns their paths in order.
inline std::vector<std::filesystem::path> writeTextFiles(const std::filesystem::path& folder, int files,
                                                         std::size_t bytes, unsigned seed) {
    std::filesystem::create_directory(folder);
    std::mt19937 random(seed);
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        paths.push_back(folder / ("file-" + std::to_string(i) + ".txt"));
        std::ofstream(paths.back(), std::ios::binary) << proseText(bytes, random);
    }
    return paths;
}

}  // namespace tolvane::bench
