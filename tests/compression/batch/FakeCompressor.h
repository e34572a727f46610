#pragma once
// An engine stand-in for batch tests: each call runs a behaviour chosen by
// the test, and the fake tracks how many files are inside the engine at once.

#include "compression/FileCompressing.h"
#include "compression/batch/BatchTypes.h"

#include <algorithm>
#include <atomic>
#include <functional>

namespace tolvane::compression::testing {

class FakeCompressor final : public FileCompressing {
public:
    // What one call does: return a result or throw.
    using Behaviour = std::function<CompressionResult(const std::filesystem::path&, BatchOperationKind)>;

    explicit FakeCompressor(Behaviour behaviour) : m_behaviour(std::move(behaviour)) {}

    CompressionResult compress(const std::filesystem::path& url) override {
        return call(url, BatchOperationKind::compress);
    }
    CompressionResult decompress(const std::filesystem::path& url) override {
        return call(url, BatchOperationKind::decompress);
    }

    [[nodiscard]] int maxInFlight() const { return m_maxInFlight.load(); }
    [[nodiscard]] int calls() const { return m_calls.load(); }

private:
    CompressionResult call(const std::filesystem::path& url, BatchOperationKind operation) {
        ++m_calls;
        const int now = ++m_inFlight;
        int seen = m_maxInFlight.load();
        while (now > seen && !m_maxInFlight.compare_exchange_weak(seen, now)) {
        }
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{m_inFlight};
        return m_behaviour(url, operation);
    }

    Behaviour m_behaviour;
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_maxInFlight{0};
    std::atomic<int> m_calls{0};
};

}  // namespace tolvane::compression::testing
