#pragma once
// The samples, steps and outcomes of the engine's self-check.

#include "gate/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::gate {

enum class SelfCheckSample { inline8KiB, resourceFork1MiB, streaming, incompressible256KiB };
inline constexpr std::array<SelfCheckSample, 4> allSelfCheckSamples{
    SelfCheckSample::inline8KiB, SelfCheckSample::resourceFork1MiB, SelfCheckSample::streaming,
    SelfCheckSample::incompressible256KiB};

[[nodiscard]] std::string_view rawValue(SelfCheckSample sample);
[[nodiscard]] std::optional<SelfCheckSample> selfCheckSampleFromRaw(std::string_view text);
[[nodiscard]] std::int64_t sizeInBytes(SelfCheckSample sample);
// The sample's bytes: text of eight tokens chosen by SplitMix64, or for the
// incompressible sample the generator's raw output. The same on every run.
[[nodiscard]] Bytes makeData(SelfCheckSample sample);

enum class SelfCheckStep {
    prepare,
    compress,
    compressedFlag,
    contentAfterCompress,
    sizeReduced,
    metadataPreserved,
    decompress,
    flagClearedAfterDecompress,
    contentAfterDecompress,
    incompressibleRejected,
    incompressibleUntouched,
};

[[nodiscard]] std::string_view rawValue(SelfCheckStep step);
[[nodiscard]] std::optional<SelfCheckStep> selfCheckStepFromRaw(std::string_view text);

struct SelfCheckFailure {
    std::optional<SelfCheckSample> sample;  // nothing when the work directory itself failed
    SelfCheckStep step = SelfCheckStep::prepare;
    std::string detail;
    // The mount point of the work directory's volume when that is served by
    // a brisma-volume of another build: nothing of this build's engine could
    // be proven there, and restarting the volume is the remedy.
    std::optional<std::string> volumeOfAnotherBuild;

    bool operator==(const SelfCheckFailure&) const = default;
};

struct SelfCheckOutcome {
    struct Failed {
        SelfCheckFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct InsufficientSpace {
        std::int64_t requiredBytes;
        std::int64_t availableBytes;
        bool operator==(const InsufficientSpace&) const = default;
    };
    struct Passed {
        bool operator==(const Passed&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    std::variant<Failed, InsufficientSpace, Passed, TimedOut, Cancelled> value;

    [[nodiscard]] bool isPassed() const { return std::holds_alternative<Passed>(value); }
    [[nodiscard]] const SelfCheckFailure* failure() const {
        const auto* failed = std::get_if<Failed>(&value);
        return failed ? &failed->failure : nullptr;
    }

    bool operator==(const SelfCheckOutcome&) const = default;
};

// For logs: passed, failed(sample: inline8KiB, step: compress, detail: "..."),
// insufficientSpace(requiredBytes: 67108864, availableBytes: 1).
[[nodiscard]] std::string textForm(const SelfCheckOutcome& outcome);

}  // namespace tolvane::gate
