// lzfse-encoder-bench [--rounds N] [--one | --per-chunk] [--into] FILE...
//   Compares the LZFSE encoder with the previous one (bench/codec/baseline)
//   in 64 KiB chunks, as the resource-fork form stores files. For each FILE
//   and in total: compressed sizes of both, encode speed on one thread and
//   on eight, decode speed of both streams, each as MB/s of content. The two
//   encoders are timed in alternating passes (best of N rounds) so that load
//   from other processes falls on both alike; the one-thread passes are also
//   timed by the thread's CPU time ("cpu1" columns), which load on a shared
//   machine disturbs far less than wall time. --one times only the
//   one-thread encodes. Every chunk of both is decoded and compared with the
//   input first. The load average is printed with the figures.
//   --per-chunk times only the one-thread encodes, chunk by chunk: each
//   chunk is encoded by both encoders in turn (which goes first alternates
//   from chunk to chunk), each timed by the thread's CPU time and summed per
//   file, so that a burst of load falls on both nearly alike; N rounds are
//   summed.
//   --into times the new encoder through LZFSE::encodeInto with one
//   buffer per thread, as a caller that allocates nothing per chunk would
//   (the old encoder still returns a new vector per chunk, as it did).
//   Inputs: bench/codec/make-corpus.sh DIR builds a standard set.

#include "baseline/LZFSEEncoder.h"
#include "compression/codec/ByteIO.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSE.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tolvane::codec::DecodeStatus;
using tolvane::codec::LZFSE;

namespace {

constexpr std::size_t kChunk = 65536;
constexpr unsigned kThreads = 8;

using Bytes = std::vector<std::byte>;
using Chunks = std::vector<Bytes>;

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes out(data.size());
    std::memcpy(out.data(), data.data(), data.size());
    return out;
}

// What LZFSE::encode did with a chunk before: the LZFSE form, or a stored
// block when that is smaller (64 KiB chunks never take the LZVN form).
Bytes baselineEncode(std::span<const std::byte> input) {
    using namespace tolvane::codec::detail;
    thread_local std::vector<std::uint8_t> buffer;
    const std::span<const std::uint8_t> in(bytes(input.data()), input.size());
    const std::size_t rawSize = in.size() + kRawHeaderSize + kEndMarkerSize;
    if (tolvane::codec::baseline::encodeLZFSEStream(in, buffer, rawSize) && buffer.size() < rawSize) {
        Bytes out(buffer.size());
        std::memcpy(out.data(), buffer.data(), buffer.size());
        return out;
    }
    Bytes out(rawSize);
    store32(bytes(out.data()), kMagicRaw);
    store32(bytes(out.data()) + 4, static_cast<std::uint32_t>(in.size()));
    std::memcpy(out.data() + kRawHeaderSize, input.data(), input.size());
    store32(bytes(out.data()) + kRawHeaderSize + in.size(), kMagicEnd);
    return out;
}

using Encode = Bytes (*)(std::span<const std::byte>);

Bytes newEncode(std::span<const std::byte> input) {
    return LZFSE::encode(input);
}

// The timed passes only need each stream's size.
using EncodeSize = std::size_t (*)(std::span<const std::byte>);

std::size_t baselineSize(std::span<const std::byte> input) {
    return baselineEncode(input).size();
}

std::size_t newSize(std::span<const std::byte> input) {
    return newEncode(input).size();
}

std::size_t newSizeInto(std::span<const std::byte> input) {
    thread_local Bytes buffer;
    if (buffer.size() < LZFSE::maxEncodedSize(input.size()))
        buffer.resize(LZFSE::maxEncodedSize(input.size()));
    return LZFSE::encodeInto(input, buffer);
}

EncodeSize g_newSize = newSize;

std::span<const std::byte> chunkOf(const Bytes& input, std::size_t i) {
    return std::span(input).subspan(i * kChunk, std::min(kChunk, input.size() - i * kChunk));
}

std::size_t chunkCount(const Bytes& input) {
    return (input.size() + kChunk - 1) / kChunk;
}

// Encodes chunks first, first + step, ... and adds their sizes to `size`.
void encodeChunks(EncodeSize encode, const Bytes& input, std::size_t first, std::size_t step, std::size_t& size) {
    std::size_t total = 0;
    for (std::size_t i = first; i < chunkCount(input); i += step) {
        const std::size_t stream = encode(chunkOf(input, i));
        if (stream == 0)
            std::abort();
        total += stream;
    }
    size = total;
}

double secondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Wall seconds of a pass; `cpuSeconds` gets the calling thread's CPU time
// of it (meaningful for one thread only).
double encodeSeconds(EncodeSize encode, const Bytes& input, unsigned threads, double* cpuSeconds = nullptr) {
    const double cpuStart = threadCpuSeconds();
    const double wall = secondsOf([&] {
        std::vector<std::size_t> sizes(threads);
        if (threads == 1) {
            encodeChunks(encode, input, 0, 1, sizes[0]);
            return;
        }
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] { encodeChunks(encode, input, t, threads, sizes[t]); });
    });
    if (cpuSeconds != nullptr)
        *cpuSeconds = threadCpuSeconds() - cpuStart;
    return wall;
}

double decodeSeconds(const Chunks& chunks, const Bytes& input, Bytes& output) {
    return secondsOf([&] {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto out = std::span(output).subspan(i * kChunk, chunkOf(input, i).size());
            if (LZFSE::decodeInto(chunks[i], out).status == DecodeStatus::invalid)
                std::abort();
        }
    });
}

Chunks encodeAll(Encode encode, const Bytes& input) {
    Chunks chunks;
    for (std::size_t i = 0; i < chunkCount(input); ++i)
        chunks.push_back(encode(chunkOf(input, i)));
    return chunks;
}

std::size_t totalSize(const Chunks& chunks) {
    std::size_t total = 0;
    for (const auto& c : chunks)
        total += c.size();
    return total;
}

bool roundTrips(const Chunks& chunks, const Bytes& input, Bytes& output) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto out = std::span(output).subspan(i * kChunk, chunkOf(input, i).size());
        const auto result = LZFSE::decodeInto(chunks[i], out);
        if (result.status != DecodeStatus::complete || result.produced != out.size())
            return false;
    }
    return output == input;
}

struct Figures {
    double bytes = 0;
    double oldSize = 0, newSize = 0;
    // Seconds per pass, best of the rounds.
    double oldEncode = 1e30, newEncode = 1e30;
    double oldEncodeCpu = 1e30, newEncodeCpu = 1e30;
    double oldEncode8 = 1e30, newEncode8 = 1e30;
    double oldDecode = 1e30, newDecode = 1e30;

    void add(const Figures& f) {
        bytes += f.bytes;
        oldSize += f.oldSize;
        newSize += f.newSize;
        oldEncode += f.oldEncode;
        newEncode += f.newEncode;
        oldEncodeCpu += f.oldEncodeCpu;
        newEncodeCpu += f.newEncodeCpu;
        oldEncode8 += f.oldEncode8;
        newEncode8 += f.newEncode8;
        oldDecode += f.oldDecode;
        newDecode += f.newDecode;
    }
};

void print(const char* name, const Figures& f) {
    const double mb = f.bytes / 1e6;
    std::printf(
        "%-12s %9.0f %9.0f %7.4f | %6.1f %6.1f %5.2fx | %6.1f %6.1f %5.2fx | %6.1f %6.1f %5.2fx | %6.0f %6.0f "
        "%5.2fx\n",
        name, f.oldSize, f.newSize, f.newSize / f.oldSize, mb / f.oldEncode, mb / f.newEncode,
        f.oldEncode / f.newEncode, mb / f.oldEncodeCpu, mb / f.newEncodeCpu, f.oldEncodeCpu / f.newEncodeCpu,
        mb / f.oldEncode8, mb / f.newEncode8, f.oldEncode8 / f.newEncode8, mb / f.oldDecode, mb / f.newDecode,
        f.oldDecode / f.newDecode);
    std::fflush(stdout);
}

void printLoad() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

struct PerChunkFigures {
    double bytes = 0;
    double oldSize = 0, newSize = 0;
    double oldSeconds = 0, newSeconds = 0;

    void add(const PerChunkFigures& f) {
        bytes += f.bytes;
        oldSize += f.oldSize;
        newSize += f.newSize;
        oldSeconds += f.oldSeconds;
        newSeconds += f.newSeconds;
    }
};

// Thread CPU seconds of one encode of `chunk`; adds the stream's size to `size`.
double timeChunk(EncodeSize encode, std::span<const std::byte> chunk, double& size) {
    const double start = threadCpuSeconds();
    const std::size_t stream = encode(chunk);
    const double seconds = threadCpuSeconds() - start;
    if (stream == 0)
        std::abort();
    size += static_cast<double>(stream);
    return seconds;
}

void printPerChunk(const char* name, const PerChunkFigures& f) {
    const double mb = f.bytes / 1e6;
    std::printf("%-12s %9.0f %9.0f %7.4f | %6.1f %6.1f %5.3fx\n", name, f.oldSize, f.newSize, f.newSize / f.oldSize,
                mb / f.oldSeconds, mb / f.newSeconds, f.oldSeconds / f.newSeconds);
    std::fflush(stdout);
}

int runPerChunk(const std::vector<const char*>& paths, int rounds) {
    std::printf("one thread, chunk by chunk alternating, thread CPU time summed over %d rounds\n", rounds);
    printLoad();
    std::printf("%-12s %9s %9s %7s | %6s %6s %6s\n", "file", "old B", "new B", "size", "cpu1", "new", "speed");
    PerChunkFigures total;
    for (const char* path : paths) {
        const Bytes input = readFile(path);
        Bytes output(input.size());
        if (!roundTrips(encodeAll(baselineEncode, input), input, output) ||
            !roundTrips(encodeAll(newEncode, input), input, output)) {
            std::fprintf(stderr, "%s: round trip mismatch\n", path);
            return 1;
        }
        PerChunkFigures f;
        f.bytes = static_cast<double>(input.size()) * rounds;
        bool oldFirst = true;
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t i = 0; i < chunkCount(input); ++i, oldFirst = !oldFirst) {
                const auto chunk = chunkOf(input, i);
                if (oldFirst) {
                    f.oldSeconds += timeChunk(baselineSize, chunk, f.oldSize);
                    f.newSeconds += timeChunk(g_newSize, chunk, f.newSize);
                } else {
                    f.newSeconds += timeChunk(g_newSize, chunk, f.newSize);
                    f.oldSeconds += timeChunk(baselineSize, chunk, f.oldSize);
                }
            }
        }
        f.oldSize /= rounds;
        f.newSize /= rounds;
        const std::string name = std::string(path).substr(std::string(path).find_last_of('/') + 1);
        printPerChunk(name.c_str(), f);
        total.add(f);
    }
    printPerChunk("total", total);
    printLoad();
    return 0;
}

int run(const std::vector<const char*>& paths, int rounds, bool oneThreadOnly) {
    std::printf("%u threads for the parallel figures, %u cores here, best of %d rounds\n", kThreads,
                std::thread::hardware_concurrency(), rounds);
    printLoad();
    std::printf("%-12s %9s %9s %7s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s\n", "file", "old B", "new B",
                "size", "enc1", "new", "speed", "cpu1", "new", "speed", "enc8", "new", "speed", "dec", "new", "speed");
    Figures total{};
    total.oldEncode = total.newEncode = total.oldEncode8 = total.newEncode8 = total.oldDecode = total.newDecode = 0;
    total.oldEncodeCpu = total.newEncodeCpu = 0;
    for (const char* path : paths) {
        const Bytes input = readFile(path);
        const Chunks oldChunks = encodeAll(baselineEncode, input);
        const Chunks newChunks = encodeAll(newEncode, input);
        Bytes output(input.size());
        if (!roundTrips(oldChunks, input, output) || !roundTrips(newChunks, input, output)) {
            std::fprintf(stderr, "%s: round trip mismatch\n", path);
            return 1;
        }
        Figures f;
        f.bytes = static_cast<double>(input.size());
        f.oldSize = static_cast<double>(totalSize(oldChunks));
        f.newSize = static_cast<double>(totalSize(newChunks));
        for (int r = 0; r < rounds; ++r) {
            double cpu = 0;
            f.oldEncode = std::min(f.oldEncode, encodeSeconds(baselineSize, input, 1, &cpu));
            f.oldEncodeCpu = std::min(f.oldEncodeCpu, cpu);
            f.newEncode = std::min(f.newEncode, encodeSeconds(g_newSize, input, 1, &cpu));
            f.newEncodeCpu = std::min(f.newEncodeCpu, cpu);
            if (oneThreadOnly)
                continue;
            f.oldEncode8 = std::min(f.oldEncode8, encodeSeconds(baselineSize, input, kThreads));
            f.newEncode8 = std::min(f.newEncode8, encodeSeconds(g_newSize, input, kThreads));
            f.oldDecode = std::min(f.oldDecode, decodeSeconds(oldChunks, input, output));
            f.newDecode = std::min(f.newDecode, decodeSeconds(newChunks, input, output));
        }
        const std::string name = std::string(path).substr(std::string(path).find_last_of('/') + 1);
        print(name.c_str(), f);
        total.add(f);
    }
    print("total", total);
    printLoad();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> paths;
    int rounds = 5;
    bool oneThreadOnly = false;
    bool perChunk = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--one") == 0)
            oneThreadOnly = true;
        else if (std::strcmp(argv[i], "--per-chunk") == 0)
            perChunk = true;
        else if (std::strcmp(argv[i], "--into") == 0)
            g_newSize = newSizeInto;
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: lzfse-encoder-bench [--rounds N] [--one | --per-chunk] [--into] FILE...\n");
        return 2;
    }
    try {
        return perChunk ? runPerChunk(paths, rounds) : run(paths, rounds, oneThreadOnly);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lzfse-encoder-bench: %s\n", e.what());
        return 1;
    }
}
