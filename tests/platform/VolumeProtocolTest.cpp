// Whether the volume a file lies on speaks this build's protocol: this
// build's volume does, a volume of an older build (a stand-in answering as
// those did) does not and is named by its mount point, and a file on no
// Brisma volume has nothing to disagree with.

#include "platform/Platform.h"
#include "platform/StatusScope.h"
#include "platform/VolumeProtocol.h"
#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
using tolvane::testsupport::MountedVolume;

struct Asked {
    int result = 0;
    int error = 0;
    std::string mountPoint;
};

// The file is looked at as the engine looks at it first (this layer's lstat,
// inside a status scope), then its volume is asked through a descriptor.
Asked ask(const fs::path& file) {
    const pf::StatusScope scope;
    pf::FileStatus status{};
    EXPECT_EQ(pf::lstat(file.c_str(), &status), 0) << std::strerror(errno);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    Asked asked;
    asked.mountPoint = "unchanged";
    asked.result = pf::checkVolumeProtocol(fd, status.dev, &asked.mountPoint);
    asked.error = asked.result == 0 ? 0 : errno;
    ::close(fd);
    return asked;
}

TEST(VolumeProtocol, OnlyAVolumeOfAnotherBuildDisagreesAndIsNamed) {
    TOLVANE_REQUIRE_FUSE();
    // Mounted side by side: each has a device of its own.
    const MountedVolume current;
    const MountedVolume older(MountedVolume::olderProgram());
    const tolvane::testsupport::ScratchDirectory scratch;
    std::ofstream(current.path() / "a.txt") << "text";
    // The older volume shows its backing folder as it is.
    std::ofstream(older.backing() / "a.txt") << "text";
    std::ofstream(scratch / "a.txt") << "text";
    struct Case {
        const char* name;
        fs::path file;
        std::optional<std::string> disagreeing;  // the mount point named
    };
    const Case cases[] = {
        {"this build's volume", current.path() / "a.txt", std::nullopt},
        {"a volume of an older build", older.path() / "a.txt", older.path().native()},
        {"no Brisma volume", scratch / "a.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked twice: the answer stays once this build's is known.
        for (int round = 0; round < 2; ++round) {
            const Asked asked = ask(c.file);
            if (!c.disagreeing) {
                EXPECT_EQ(asked.result, 0) << std::strerror(asked.error);
                EXPECT_EQ(asked.mountPoint, "unchanged");
            } else {
                EXPECT_EQ(asked.result, -1);
                EXPECT_EQ(asked.error, EPROTO);
                EXPECT_EQ(asked.mountPoint, *c.disagreeing);
            }
        }
    }
}

TEST(VolumeProtocol, ThisBuildsVolumeTellsItsVersion) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume volume;
    std::uint32_t version = 0;
    ASSERT_EQ(::getxattr(volume.path().c_str(), pf::protocol::kProtocolName, &version, sizeof version),
              static_cast<ssize_t>(sizeof version))
        << std::strerror(errno);
    EXPECT_EQ(version, pf::protocol::kProtocolVersion);
}

}  // namespace
