/*
 * Supplies the fixed names, sizes and contents of the self-check samples and the log text of an
 * outcome. The functions that read a name back scan a list of enum values and compare each with
 * rawValue, so a spelling is kept in one place. makeData takes its length from sizeInBytes and its
 * bytes from a generator local to the call, so nothing is shared between calls and the same sample
 * gives the same bytes.
 */
#include "gate/SelfCheckOutcome.h"

#include "gate/StatusFetchResult.h"

#include <fmt/format.h>

namespace tolvane::gate {

namespace {

// selfCheckStepFromRaw searches just this list: a step added to the enum but not here would have a
// name that reads back as nothing.
constexpr std::array<SelfCheckStep, 11> allSteps{
    SelfCheckStep::prepare,
    SelfCheckStep::compress,
    SelfCheckStep::compressedFlag,
    SelfCheckStep::contentAfterCompress,
    SelfCheckStep::sizeReduced,
    SelfCheckStep::metadataPreserved,
    SelfCheckStep::decompress,
    SelfCheckStep::flagClearedAfterDecompress,
    SelfCheckStep::contentAfterDecompress,
    SelfCheckStep::incompressibleRejected,
    SelfCheckStep::incompressibleUntouched,
};

// Any fixed value does: the text samples stay compressible and the random
// one incompressible.
constexpr std::uint64_t seedBase = 0x5452'4953'4d41'0001ULL;

// SplitMix64 (Steele, Lea and Flood), with its standard increment and mixing.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        // The state moves on by the increment alone; the mixing works on the copy and never feeds
        // back. Overflow wraps modulo 2^64, which the algorithm relies on.
        m_state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t m_state;
};

}  // namespace

std::string_view rawValue(SelfCheckSample sample) {
    switch (sample) {
    case SelfCheckSample::inline8KiB: return "inline8KiB";
    case SelfCheckSample::resourceFork1MiB: return "resourceFork1MiB";
    case SelfCheckSample::streaming: return "streaming";
    case SelfCheckSample::incompressible256KiB: return "incompressible256KiB";
    }
    // Reached only by a value outside the enum. Having no default label lets compilers warn when a
    // new sample lacks a case.
    return "inline8KiB";
}

std::optional<SelfCheckSample> selfCheckSampleFromRaw(std::string_view text) {
    for (const SelfCheckSample sample : allSelfCheckSamples) {
        if (rawValue(sample) == text) {
            return sample;
        }
    }
    return std::nullopt;
}

std::int64_t sizeInBytes(SelfCheckSample sample) {
    switch (sample) {
    case SelfCheckSample::inline8KiB: return 8192;
    case SelfCheckSample::resourceFork1MiB: return 1048576;
    // 16 MiB is 16777216, so this sample lies 65536 bytes above it.
    case SelfCheckSample::streaming: return 16842752;  // above the engine's 16 MiB streaming threshold
    case SelfCheckSample::incompressible256KiB: return 262144;
    }
    return 0;
}

Bytes makeData(SelfCheckSample sample) {
    const auto size = static_cast<std::size_t>(sizeInBytes(sample));
    // The four sizes differ, so adding the size gives each sample its own sequence.
    SplitMix64 generator(seedBase + size);
    Bytes data;
    // The text loop can run past the size by at most 13 bytes, as the longest token has 14, so the
    // 16 spare bytes rule out a reallocation.
    data.reserve(size + 16);
    if (sample == SelfCheckSample::incompressible256KiB) {
        while (data.size() < size) {
            std::uint64_t value = generator.next();
            // Shifting out the lowest byte first makes the result independent of the machine's
            // byte order. 262144 is a multiple of 8, so the loop ends exactly on the size; another
            // size would need trimming as the text does.
            for (int i = 0; i < 8; ++i) {
                data.push_back(static_cast<std::byte>(value & 0xff));
                value >>= 8;
            }
        }
        return data;
    }
    static constexpr std::array<std::string_view, 8> tokens{"alpha ",     "beta ",     "gamma ",         "delta ",
                                                            "status=ok ", "value=42 ", "path=/var/log ", "\n"};
    while (data.size() < size) {
        const std::string_view token = tokens[generator.next() % tokens.size()];
        const auto* bytes = reinterpret_cast<const std::byte*>(token.data());
        data.insert(data.end(), bytes, bytes + token.size());
    }
    // Cuts the last token where it crosses the size.
    data.resize(size);
    return data;
}

std::string_view rawValue(SelfCheckStep step) {
    switch (step) {
    case SelfCheckStep::prepare: return "prepare";
    case SelfCheckStep::compress: return "compress";
    case SelfCheckStep::compressedFlag: return "compressedFlag";
    case SelfCheckStep::contentAfterCompress: return "contentAfterCompress";
    case SelfCheckStep::sizeReduced: return "sizeReduced";
    case SelfCheckStep::metadataPreserved: return "metadataPreserved";
    case SelfCheckStep::decompress: return "decompress";
    case SelfCheckStep::flagClearedAfterDecompress: return "flagClearedAfterDecompress";
    case SelfCheckStep::contentAfterDecompress: return "contentAfterDecompress";
    case SelfCheckStep::incompressibleRejected: return "incompressibleRejected";
    case SelfCheckStep::incompressibleUntouched: return "incompressibleUntouched";
    }
    return "prepare";
}

std::optional<SelfCheckStep> selfCheckStepFromRaw(std::string_view text) {
    for (const SelfCheckStep step : allSteps) {
        if (rawValue(step) == text) {
            return step;
        }
    }
    return std::nullopt;
}

std::string textForm(const SelfCheckOutcome& outcome) {
    using O = SelfCheckOutcome;
    if (const auto* failed = std::get_if<O::Failed>(&outcome.value)) {
        const SelfCheckFailure& f = failed->failure;
        // quoted escapes line breaks in the detail, which keeps the outcome on one log line.
        return fmt::format("failed(sample: {}, step: {}, detail: {})", f.sample ? rawValue(*f.sample) : "nil",
                           rawValue(f.step), quoted(f.detail));
    }
    if (const auto* space = std::get_if<O::InsufficientSpace>(&outcome.value)) {
        return fmt::format("insufficientSpace(requiredBytes: {}, availableBytes: {})", space->requiredBytes,
                           space->availableBytes);
    }
    if (std::holds_alternative<O::Passed>(outcome.value)) {
        return "passed";
    }
    if (std::holds_alternative<O::TimedOut>(outcome.value)) {
        return "timedOut";
    }
    // Of the five alternatives only Cancelled is left; a new one would also print as cancelled
    // until it has a branch above.
    return "cancelled";
}

}  // namespace tolvane::gate
