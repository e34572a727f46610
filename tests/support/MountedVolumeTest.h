#pragma once
// A test fixture that mounts a fresh volume for each test (see
// MountedVolume.h), or skips the test where FUSE is not available. A
// fixture that adds to SetUp() calls this one's first.

#include "support/MountedVolume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tolvane::testsupport {

class MountedVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_FUSE();
        m_volume.emplace();
        m_dir = m_volume->path();
    }

    std::optional<MountedVolume> m_volume;
    // The mount point.
    std::filesystem::path m_dir;
};

}  // namespace tolvane::testsupport
