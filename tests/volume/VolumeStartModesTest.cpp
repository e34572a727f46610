// What a volume keeps of a file or folder outlives a remount and the kernel
// forgetting its inodes, in the background mode users start it in as in the
// foreground mode (`-f`).

#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

std::string attribute(const fs::path& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0)
        return std::string("(") + std::strerror(errno) + ")";
    value.resize(static_cast<std::size_t>(n));
    return value;
}

void setAttribute(const fs::path& path, const char* name, const std::string& value) {
    ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

// Makes the kernel forget the volume's inodes (the page cache stays, for
// everything else running here): each one is looked up afresh.
bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::write(fd, "2", 1) == 1;
    ::close(fd);
    return done;
}

TEST(VolumeStartModes, AttributesAndRecordsOutliveARemountAndForgottenInodes) {
    TOLVANE_REQUIRE_FUSE();
    const std::string content = patternText(3000);
    for (const MountedVolume::Mode mode : {MountedVolume::Mode::background, MountedVolume::Mode::foreground}) {
        SCOPED_TRACE(mode == MountedVolume::Mode::background ? "background" : "foreground");
        MountedVolume volume(mode);
        for (const bool remount : {true, false}) {
            SCOPED_TRACE(remount ? "remounted" : "inodes forgotten");
            const std::string step = remount ? "remount" : "drop";
            const fs::path file = volume.path() / ("file-" + step);
            const fs::path folder = volume.path() / ("folder-" + step);
            const fs::path compressed = volume.path() / ("compressed-" + step);
            writeFile(file, "data\n");
            fs::create_directory(folder);
            for (const fs::path& entry : {file, folder})
                setAttribute(entry, "user.a", entry.filename().string());
            // A compressed file: its record holds the compression attribute and the flag.
            writeFile(compressed, "data fork that the flag hides");
            const std::string header = decmpfsHeader(kUncompressedAttr, content.size()) + content;
            ASSERT_EQ(pf::setxattr(compressed.c_str(), pf::kDecmpfsXattr, header.data(), header.size(), 0, 0), 0);
            ASSERT_EQ(pf::chflags(compressed.c_str(), pf::UF_COMPRESSED), 0);

            if (remount) {
                volume.restart();
            } else if (!dropCaches()) {
                ADD_FAILURE() << "cannot drop the kernel's caches (root is needed)";
                continue;
            }
            for (const fs::path& entry : {file, folder}) {
                EXPECT_EQ(attribute(entry, "user.a"), entry.filename().string()) << entry;
                // A later write adds to what is kept instead of starting afresh.
                setAttribute(entry, "user.b", "later");
            }
            EXPECT_EQ(readFile(compressed), content);
            pf::FileStatus st;
            ASSERT_EQ(pf::lstat(compressed.c_str(), &st), 0);
            EXPECT_NE(st.flags & pf::UF_COMPRESSED, 0u);

            volume.restart();
            for (const fs::path& entry : {file, folder}) {
                EXPECT_EQ(attribute(entry, "user.a"), entry.filename().string()) << entry;
                EXPECT_EQ(attribute(entry, "user.b"), "later") << entry;
            }
            EXPECT_EQ(readFile(compressed), content);
        }
    }
}

}  // namespace
