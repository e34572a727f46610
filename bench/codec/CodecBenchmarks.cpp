// Google Benchmark cases: encoding and decoding each reference vector in one
// call, and in 64 KiB chunks into a reused buffer as the volume reads.

#include "compression/codec/LZFSE.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tolvane::codec::LZFSE;

namespace {

// A vector that cannot be read ends the program with its path: a figure
// measured on no data would look like a real one.
std::vector<std::byte> readVector(const std::string& name) {
    const std::string path = std::string(TOLVANE_LZFSE_VECTORS) + "/" + name + ".raw";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    // The stream iterators yield char, so the data is read as char and then copied into std::byte
    // storage. The extra parentheses around the first iterator keep the line from being parsed as
    // a function declaration.
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(data.size());
    std::memcpy(out.data(), data.data(), data.size());
    return out;
}

void encodeWhole(benchmark::State& state, const std::string& name) {
    const auto input = readVector(name);
    std::size_t size = 0;
    for (auto _ : state) {
        const auto stream = LZFSE::encode(input);
        size = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    // Counts uncompressed bytes, as decodeChunks does, so both report speed per byte of content.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // The lower bound of 1 keeps the division defined if the size is still 0.
    state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(std::max<std::size_t>(size, 1));
}

void decodeChunks(benchmark::State& state, const std::string& name) {
    const auto input = readVector(name);
    std::vector<std::vector<std::byte>> chunks;
    // Encoding happens before the timed loop, so only decoding is measured. The last chunk takes
    // what is left: 300000 bytes give four chunks of 65536 and one of 37856.
    for (std::size_t pos = 0; pos < input.size(); pos += 65536)
        chunks.push_back(
            LZFSE::encode(std::span(input).subspan(pos, std::min<std::size_t>(65536, input.size() - pos))));
    std::vector<std::byte> out(65536);
    for (auto _ : state) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Must repeat the length used when chunk i was encoded, so that the output span is
            // exactly as long as that chunk's content.
            const std::size_t length = std::min<std::size_t>(65536, input.size() - i * 65536);
            benchmark::DoNotOptimize(LZFSE::decodeInto(chunks[i], std::span(out).first(length)));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The variable exists so that its initializer runs before main, when the cases must already be
// registered. Each case gets its own std::string, which the benchmark function receives when it
// runs later.
const bool registered = [] {
    for (const char* name : {"gpl-3-license", "mixed-1MiB", "random-65536", "repeat-pattern-300000",
                             "structured-binary", "text-4095", "text-4096", "text-65536", "text-8192", "zeros-65536"}) {
        benchmark::RegisterBenchmark((std::string("encode/") + name).c_str(), encodeWhole, std::string(name));
        benchmark::RegisterBenchmark((std::string("decode64k/") + name).c_str(), decodeChunks, std::string(name));
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
