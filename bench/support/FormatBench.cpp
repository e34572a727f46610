// formatBytes runs for every visible table row and figure.
#include "support/Format.h"

#include <benchmark/benchmark.h>

static void BM_FormatBytesShort(benchmark::State& state) {
    std::int64_t n = 0;
    for (auto _ : state) {
        // The argument runs from 0 to 999 and starts over.
        benchmark::DoNotOptimize(tolvane::support::formatBytes(n++ % 1000));
    }
}
BENCHMARK(BM_FormatBytesShort);

static void BM_FormatBytesLong(benchmark::State& state) {
    std::int64_t n = 1'234'567;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvane::support::formatBytes(n));
        // The remainder keeps n below 9,000,000,000,000, so the product stays under
        // 63,000,000,000,000 and fits in 64 bits.
        n = n * 7 % 9'000'000'000'000;
    }
}
BENCHMARK(BM_FormatBytesLong);
