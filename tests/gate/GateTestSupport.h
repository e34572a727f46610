#pragma once
// Small helpers shared by the gate's tests.

#include "compression/FileCompressing.h"
#include "gate/Bytes.h"
#include "gate/StatusFetchResult.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tolvane::gate::testing {

// A valid stop list of exactly `size` bytes (padded with an ignored member).
inline std::string paddedStatusDocument(long long serial, std::size_t size) {
    const std::string head = R"({"schema": 1, "serial": )" + std::to_string(serial) + R"(, "pad": ")";
    const std::string tail = "\"}";
    if (size < head.size() + tail.size()) {
        throw std::logic_error("document too small");
    }
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// An engine that must not be reached: any call fails the test.
class UnreachableEngine final : public compression::FileCompressing {
public:
    compression::CompressionResult compress(const std::filesystem::path& url) override {
        ADD_FAILURE() << "compress " << url;
        throw compression::FileCompressionError(compression::FileCompressionError::Kind::ioError, url);
    }
    compression::CompressionResult decompress(const std::filesystem::path& url) override {
        ADD_FAILURE() << "decompress " << url;
        throw compression::FileCompressionError(compression::FileCompressionError::Kind::ioError, url);
    }
};

}  // namespace tolvane::gate::testing

namespace tolvane::gate {
// Readable values in test failures.
inline void PrintTo(const StatusFetchResult& result, std::ostream* out) {
    *out << textForm(result);
}
}  // namespace tolvane::gate
