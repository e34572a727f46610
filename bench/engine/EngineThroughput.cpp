// Throughput and memory of the one-file engine on a mounted decmpfs volume.
//
//   engine_throughput [--dir DIR] [--skip-memory] [--verbose]
//
// Writes 256 MiB of mixed text and binary files (4 KiB to 64 MiB) to DIR (by
// default a volume mounted for the run), then compresses and decompresses
// them one file at a time and compares the engine's speed with the codec's
// raw encode and decode speed on the same bytes, chunked as the engine
// chunks them. Finally it measures the peak resident memory of a process
// that compresses, and of one that decompresses, a 1 GiB file.

#include "compression/FileCompressor.h"
#include "compression/codec/LZFSE.h"
#include "support/MountedVolume.h"

#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

// Builds a corpus in memory, writes it to disk, times the codec on the memory copies, and then
// times one FileCompressor over the files on disk. The CorpusFile records carry the content and
// the per-file times from step to step, so the raw measurement has to come before the engine pass
// that prints against it. Decompression works on what the compression pass left behind, so that
// order is fixed too. For the memory figures the program starts itself again in a child mode; the
// child handles one file and sends its peak back through a pipe as a bare number.
extern char** environ;

namespace {

using tolvane::compression::FileCompressor;
using Clock = std::chrono::steady_clock;
namespace codec = tolvane::codec;

// Used only to cut the raw codec's input. The speed ratios compare like with like only while these
// two values agree with the engine's own chunking.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kInlineLimit = 16384;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prose-like text: words from a small vocabulary with numbers mixed in.
void appendText(std::vector<std::byte>& out, std::size_t size, std::mt19937_64& random) {
    static const char* const words[] = {"file",  "system", "compression", "the",   "of",     "and",    "block",
                                        "chunk", "stream", "header",      "table", "offset", "volume", "kernel",
                                        "data",  "a",      "to",          "in",    "is",     "that",   "for",
                                        "with",  "on",     "as",          "by",    "this"};
    std::string line;
    // `size` is the length `out` should reach, not the amount to add, so a caller that reuses a
    // buffer has to clear it first.
    while (out.size() < size) {
        line.clear();
        const unsigned count = 6 + random() % 10;
        for (unsigned i = 0; i < count; ++i) {
            line += (random() % 9 == 0) ? std::to_string(random() % 100000) : words[random() % std::size(words)];
            line += ' ';
        }
        // Each word left a blank behind it, and a line has at least six words, so the last
        // character exists and is a blank to overwrite.
        line.back() = '\n';
        for (const char c : line) {
            // The last line is cut wherever the size is reached, even inside a word, so the file
            // gets exactly the size asked for.
            if (out.size() == size)
                break;
            out.push_back(static_cast<std::byte>(c));
        }
    }
}

// Binary that compresses moderately: records of slowly changing integers and
// floats, with stretches of noise as in images or executables.
void appendBinary(std::vector<std::byte>& out, std::size_t size, std::mt19937_64& random) {
    std::uint32_t counter = static_cast<std::uint32_t>(random());
    while (out.size() < size) {
        // About one pass in eight adds 64 to 575 random bytes in place of a record.
        if (random() % 8 == 0) {
            const std::size_t noise = 64 + random() % 512;
            for (std::size_t i = 0; i < noise && out.size() < size; ++i)
                out.push_back(static_cast<std::byte>(random()));
            continue;
        }
        // The counter grows by 0 to 15 per record, so its upper bytes seldom change between
        // neighbours. Being unsigned, it simply wraps on overflow.
        counter += static_cast<std::uint32_t>(random() % 16);
        // Stays between 0 and 249.75 in steps of a quarter: a counter of 1234567 gives 567 * 0.25
        // = 141.75.
        const float value = static_cast<float>(counter % 1000) * 0.25f;
        std::byte record[16];
        std::memcpy(record, &counter, 4);
        std::memcpy(record + 4, &value, 4);
        // Adds 0 to 6, which changes only the lowest byte of the tag; the other seven repeat in
        // every record.
        const std::uint64_t tag = 0x00000000DEADBEEF + (counter % 7);
        std::memcpy(record + 8, &tag, 8);
        for (const std::byte b : record) {
            if (out.size() == size)
                break;
            out.push_back(b);
        }
    }
}

// The content stays in memory for the whole run, so the raw codec is timed without file reads.
// measureRaw fills rawEncodeSeconds and main fills compressSeconds.
struct CorpusFile {
    std::filesystem::path path;
    std::vector<std::byte> content;
    double rawEncodeSeconds = 0;
    double compressSeconds = 0;
};

std::vector<CorpusFile> makeCorpus(const std::filesystem::path& directory) {
    // 256 MiB in all: sizes from 4 KiB to 64 MiB, half text and half binary.
    std::vector<std::size_t> sizes = {64u << 20, 32u << 20, 24u << 20, 16u << 20, 16u << 20, 12u << 20, 8u << 20,
                                      8u << 20,  6u << 20,  4u << 20,  4u << 20,  3u << 20,  2u << 20,  2u << 20};
    std::size_t total = 0;
    for (const std::size_t s : sizes)
        total += s;
    // The fixed seed gives the same sizes and bytes on every run. One generator serves both sizes
    // and contents, so adding a draw anywhere changes everything after it.
    std::mt19937_64 random(2024);
    const std::size_t target = 256u << 20;
    while (total < target) {
        // The fixed sizes above add up to 201 MiB; these smaller files supply the remaining 55
        // MiB. The shift picks a base size and the next line adds up to almost as much again, so a
        // file can come close to 2 MiB.
        std::size_t size = std::size_t{4096} << (random() % 9);  // 4 KiB .. 1 MiB
        size += random() % size;
        // Clips the last file so that the total lands exactly on the target.
        size = std::min(size, target - total);
        sizes.push_back(size);
        total += size;
    }
    std::vector<CorpusFile> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        CorpusFile file{directory / ("file" + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".bin")), {}};
        file.content.reserve(sizes[i]);
        if (i % 2 == 0) {
            appendText(file.content, sizes[i], random);
        } else {
            appendBinary(file.content, sizes[i], random);
        }
        files.push_back(std::move(file));
    }
    return files;
}

void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.native());
    // A write may take fewer bytes than offered, so the loop goes on with the rest. A result of
    // zero counts as a failure, which also keeps the loop from spinning without progress.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            throw std::runtime_error("cannot write " + path.native());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// The codec alone on the same bytes, chunked as the engine chunks them.
struct RawTimes {
    double encode = 0;
    double decode = 0;
};

RawTimes measureRaw(std::vector<CorpusFile>& files) {
    RawTimes times;
    for (CorpusFile& file : files) {
        const std::span<const std::byte> content(file.content);
        // Up to 16 KiB the file is one chunk; above that, 200,000 bytes make three chunks of
        // 65,536 and one of 3,392. The lower bound of 1 keeps the step from being zero for empty
        // content.
        const std::size_t step = content.size() <= kInlineLimit ? std::max<std::size_t>(content.size(), 1) : kChunk;
        std::vector<std::vector<std::byte>> encoded;
        auto start = Clock::now();
        for (std::size_t offset = 0; offset < content.size(); offset += step) {
            encoded.push_back(codec::LZFSE::encode(content.subspan(offset, std::min(step, content.size() - offset))));
        }
        file.rawEncodeSeconds = secondsSince(start);
        times.encode += file.rawEncodeSeconds;
        // Allocated before the clock is restarted, so the decode time leaves it out.
        std::vector<std::byte> out(step);
        start = Clock::now();
        std::size_t offset = 0;
        for (const auto& stream : encoded) {
            // The last chunk is usually shorter than the step, and the decoder is handed exactly
            // the space its plain bytes fill.
            const std::size_t length = std::min(step, content.size() - offset);
            (void)codec::LZFSE::decode(stream, std::span(out).first(length));
            offset += length;
        }
        times.decode += secondsSince(start);
    }
    return times;
}

// The child's own high-water mark (VmHWM), which it prints on its standard
// output: the rusage of a spawned child would also count the parent's pages
// it shared until exec.
long peakKibOfChild(const char* self, const char* mode, const std::filesystem::path& file) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {self, mode, file.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, and `pid` is meaningful only when it returns 0;
    // the read loop and the wait below both test for that.
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    // The parent's copy of the write end has to be closed before reading: read reports the end
    // only once no writer is left, so keeping it open would hang the loop below.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // A child that failed or was killed gives -1, so whatever it printed is not taken for a
    // measurement.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtol(output.c_str(), nullptr, 10);
}

long ownPeakKib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The value follows the label after blanks, with a unit behind it; strtol skips the blanks
        // and stops at the unit. Without such a line the result stays -1.
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

// Runs in a fresh process for each operation, so one operation's peak cannot hide the other's.
// Errors go to standard error because the parent parses standard output as the number.
int runChild(const std::string& mode, const std::filesystem::path& file) {
    FileCompressor compressor;
    try {
        if (mode == "--child-compress") {
            (void)compressor.compress(file);
        } else {
            (void)compressor.decompress(file);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), error.what());
        return 1;
    }
    std::printf("%ld\n", ownPeakKib());
    return 0;
}

void measureMemory(const char* self, const std::filesystem::path& directory) {
    const std::filesystem::path big = directory / "one-gib.txt";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::mt19937_64 random(99);
        std::vector<std::byte> piece;
        // 256 pieces of 4 MiB make exactly 1 GiB without holding the whole file in this process.
        // The generator runs on between pieces, so they differ.
        for (std::size_t written = 0; written < (std::size_t{1} << 30); written += piece.size()) {
            piece.clear();
            appendText(piece, std::size_t{4} << 20, random);
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                throw std::runtime_error("cannot write the 1 GiB file");
            }
        }
        ::close(fd);
    }
    auto start = Clock::now();
    const long compressKib = peakKibOfChild(self, "--child-compress", big);
    const double compressSeconds = secondsSince(start);
    start = Clock::now();
    // Has to follow the compressing child, since it takes the file in the state that child left
    // it.
    const long decompressKib = peakKibOfChild(self, "--child-decompress", big);
    const double decompressSeconds = secondsSince(start);
    std::printf("1 GiB file: compress peak RSS %.1f MiB (%.1f s), decompress peak RSS %.1f MiB (%.1f s)\n",
                compressKib / 1024.0, compressSeconds, decompressKib / 1024.0, decompressSeconds);
    std::filesystem::remove(big);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the options are parsed and any volume is mounted, so a child works directly
    // on the path it was given. The argument count matches the one peakKibOfChild passes.
    if (argc == 3 && std::string(argv[1]).starts_with("--child-")) {
        return runChild(argv[1], argv[2]);
    }
    std::optional<std::filesystem::path> directory;
    bool skipMemory = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            directory = argv[++i];
        } else if (arg == "--skip-memory") {
            skipMemory = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: %s [--dir DIR] [--skip-memory] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    // Declared at this level so that the mount outlives every use of its files and ends when main
    // returns. With --dir nothing is mounted, and the folder must already exist, as nothing here
    // creates it.
    std::optional<tolvane::testsupport::MountedVolume> volume;
    if (!directory) {
        volume.emplace();
        directory = volume->path();
    }

    std::vector<CorpusFile> files = makeCorpus(*directory);
    std::size_t totalBytes = 0;
    for (const CorpusFile& file : files) {
        writeFile(file.path, file.content);
        totalBytes += file.content.size();
    }
    const double mib = static_cast<double>(totalBytes) / (1 << 20);
    const RawTimes raw = measureRaw(files);

    FileCompressor compressor;
    std::size_t compressed = 0;
    std::int64_t after = 0;
    auto start = Clock::now();
    for (CorpusFile& file : files) {
        const auto fileStart = Clock::now();
        try {
            // If compress throws, neither sum changes: the file is left out of the count and the
            // allocated size, and the run goes on with the next.
            after += compressor.compress(file.path).bytesAfter;
            ++compressed;
        } catch (const std::exception& error) {
            if (verbose)
                std::fprintf(stderr, "compress %s: %s\n", file.path.filename().c_str(), error.what());
        }
        file.compressSeconds = secondsSince(fileStart);
        if (verbose) {
            std::printf("%-12s %10zu bytes  raw encode %7.2f ms  compress %7.2f ms  ratio %.2f\n",
                        file.path.filename().c_str(), file.content.size(), file.rawEncodeSeconds * 1e3,
                        file.compressSeconds * 1e3, file.rawEncodeSeconds / file.compressSeconds);
        }
    }
    const double compressSeconds = secondsSince(start);
    start = Clock::now();
    for (const CorpusFile& file : files) {
        const auto fileStart = Clock::now();
        try {
            (void)compressor.decompress(file.path);
        } catch (const std::exception& error) {
            if (verbose)
                std::fprintf(stderr, "decompress %s: %s\n", file.path.filename().c_str(), error.what());
        }
        if (verbose) {
            std::printf("%-12s %10zu bytes  decompress %7.2f ms\n", file.path.filename().c_str(), file.content.size(),
                        secondsSince(fileStart) * 1e3);
        }
    }
    const double decompressSeconds = secondsSince(start);

    std::printf("corpus: %zu files, %.1f MiB; %zu compressed to %.1f MiB allocated\n", files.size(), mib, compressed,
                static_cast<double>(after) / (1 << 20));
    std::printf("raw codec: encode %.1f MiB/s, decode %.1f MiB/s\n", mib / raw.encode, mib / raw.decode);
    std::printf("engine:    compress %.1f MiB/s, decompress %.1f MiB/s\n", mib / compressSeconds,
                mib / decompressSeconds);
    // Both speeds cover the same bytes, so the size cancels and the ratio is codec seconds over
    // engine seconds. For 256 MiB, 2 s of encoding (128 MiB/s) against 4 s of compressing (64
    // MiB/s) gives 0.50.
    std::printf("ratios:    compress/encode %.2f, decompress/decode %.2f (goal: at least 0.50 each)\n",
                raw.encode / compressSeconds, raw.decode / decompressSeconds);
    // Removed before the memory test, so the corpus and the 1 GiB file do not take up space
    // together.
    for (const CorpusFile& file : files) {
        std::filesystem::remove(file.path);
    }
    if (!skipMemory) {
        // This path also resolves to the same program in the spawned child, because until exec the
        // child still runs this executable.
        measureMemory("/proc/self/exe", *directory);
    }
    // The goal is only printed; missing it does not change the exit status.
    return 0;
}
