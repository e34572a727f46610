// lzfse-bench FILE
//   Encodes and decodes FILE in 64 KiB chunks, as the resource-fork form
//   stores it, checks the round trip and prints one line: input bytes,
//   compressed bytes, encode and decode speed (MB/s of content, best of 5).
// lzfse-bench --encode IN OUT        writes one LZFSE stream of all of IN
// lzfse-bench --decode IN OUT SIZE   decodes one stream of SIZE content bytes

#include "compression/codec/LZFSE.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tolvane::codec::DecodeStatus;
using tolvane::codec::LZFSE;
using tolvane::codec::LZFSEError;

namespace {

// Chunk i holds the content at offset i * kChunk, so encoding and decoding must split by this same
// value.
constexpr std::size_t kChunk = 65536;
constexpr int kRepetitions = 9;

std::vector<std::byte> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(data.size());
    std::memcpy(out.data(), data.data(), data.size());
    return out;
}

void writeFile(const char* path, const std::vector<std::byte>& data) {
    // A failed open also sets the stream's fail state and turns the write into a no-op, so the
    // check after the write reports it too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error(std::string("cannot write ") + path);
}

// Best time of one pass over `work`, each repetition running at least 50 ms
// so that small files are measured as reliably as large ones.
template <typename Work>
double bestSecondsPerPass(Work&& work) {
    using Clock = std::chrono::steady_clock;
    // Larger than any real pass time, so the first repetition replaces it.
    double best = 1e30;
    for (int r = 0; r < kRepetitions; ++r) {
        int passes = 0;
        const auto start = Clock::now();
        double elapsed;
        // The body runs before the test, so passes is at least 1 when it divides. With work of 20
        // ms the loop stops after three passes at about 60 ms, which gives 20 ms per pass.
        do {
            work();
            ++passes;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < 0.05);
        // Passes are averaged within a repetition and the minimum is taken across repetitions, so
        // a repetition slowed by other load does not count.
        best = std::min(best, elapsed / passes);
    }
    return best;
}

// Checks the round trip once, untimed, and only then times encoding and decoding over the same
// chunks. An empty file has no chunks and ends up with speeds of zero.
int benchmark(const char* path) {
    const std::vector<std::byte> input = readFile(path);
    std::vector<std::vector<std::byte>> chunks;
    for (std::size_t pos = 0; pos < input.size(); pos += kChunk)
        chunks.push_back(LZFSE::encode(std::span(input).subspan(pos, std::min(kChunk, input.size() - pos))));

    std::size_t compressed = 0;
    std::vector<std::byte> output(input.size());
    // Each chunk is decoded into its own slice of one output buffer, so a single comparison with
    // the input covers the whole file.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        compressed += chunks[i].size();
        const auto out = std::span(output).subspan(i * kChunk, std::min(kChunk, input.size() - i * kChunk));
        (void)LZFSE::decode(chunks[i], out);
    }
    if (output != input) {
        std::fprintf(stderr, "%s: round trip mismatch\n", path);
        return 1;
    }

    // Each stream is a new vector, so its allocation is part of the measured time.
    const double encodeSeconds = bestSecondsPerPass([&] {
        for (std::size_t pos = 0; pos < input.size(); pos += kChunk) {
            const auto stream = LZFSE::encode(std::span(input).subspan(pos, std::min(kChunk, input.size() - pos)));
            if (stream.empty())
                std::abort();
        }
    });
    // Overwrites the output that has already been compared. Contents are not compared again here,
    // which keeps that cost out of the figure.
    const double decodeSeconds = bestSecondsPerPass([&] {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto out = std::span(output).subspan(i * kChunk, std::min(kChunk, input.size() - i * kChunk));
            if (LZFSE::decodeInto(chunks[i], out).status == DecodeStatus::invalid)
                std::abort();
        }
    });
    // Both speeds divide the uncompressed size by the time, in units of 1,000,000 bytes.
    const double megabytes = static_cast<double>(input.size()) / 1e6;
    std::printf("%s: %zu bytes -> %zu bytes, encode %.1f MB/s, decode %.1f MB/s\n", path, input.size(), compressed,
                megabytes / encodeSeconds, megabytes / decodeSeconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "--encode") == 0) {
            writeFile(argv[3], LZFSE::encode(readFile(argv[2])));
            return 0;
        }
        if (argc == 5 && std::strcmp(argv[1], "--decode") == 0) {
            char* end = nullptr;
            const unsigned long long size = std::strtoull(argv[4], &end, 10);
            // The whole argument must be digits to its end: "12x" stops at the x, and an empty
            // argument leaves end at its start.
            if (end == argv[4] || *end != '\0') {
                std::fprintf(stderr, "lzfse-bench: invalid size %s\n", argv[4]);
                return 2;
            }
            // Reading and decoding finish before writeFile opens and truncates OUT, so an
            // exception from either leaves an existing OUT untouched.
            writeFile(argv[3], LZFSE::decode(readFile(argv[2]), size));
            return 0;
        }
        // A single argument starting with a dash is taken for an incomplete option and falls
        // through to the usage text.
        if (argc == 2 && argv[1][0] != '-')
            return benchmark(argv[1]);
    } catch (const LZFSEError& e) {
        // Handlers are tried in order, so this one comes before the general one in order to print
        // the two sizes as well.
        std::fprintf(stderr, "lzfse-bench: %s (expected %llu bytes, got %llu)\n", e.what(),
                     static_cast<unsigned long long>(e.expectedBytes()), static_cast<unsigned long long>(e.gotBytes()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lzfse-bench: %s\n", e.what());
        return 1;
    }
    // Reached when no command form matched. Status 2 marks wrong usage, while 1 marks a run that
    // failed.
    std::fprintf(stderr,
                 "usage: lzfse-bench FILE\n"
                 "       lzfse-bench --encode IN OUT\n"
                 "       lzfse-bench --decode IN OUT SIZE\n");
    return 2;
}
