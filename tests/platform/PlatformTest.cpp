// The platform layer off a decmpfs volume: Linux semantics, and no way to
// mark anything compressed.

#include "platform/Platform.h"
#include "support/MountedVolume.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;

class PlatformOrdinaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brisma-platform-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_file = m_dir / "file";
        std::ofstream(m_file) << "content";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    fs::path m_file;
};

TEST_F(PlatformOrdinaryDirectory, CompressionCannotBeApplied) {
    const std::string header(16, 'h');
    for (const char* name : {pf::kDecmpfsXattr, pf::kResourceForkXattr}) {
        EXPECT_EQ(pf::setxattr(m_file.c_str(), name, header.data(), header.size(), 0, 0), -1) << name;
        EXPECT_EQ(errno, ENOTSUP) << name;
    }
    EXPECT_EQ(pf::chflags(m_file.c_str(), pf::UF_COMPRESSED), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(pf::chflags(m_file.c_str(), 0), 0);
    EXPECT_EQ(pf::openResourceForkPath(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(pf::clonefile(m_file.c_str(), (m_dir / "clone").c_str()), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_FALSE(pf::supportsTransparentCompression(m_dir.c_str()));
}

TEST_F(PlatformOrdinaryDirectory, StatusAttributesAndAclsFallThroughToLinux) {
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.flags, 0u);
    EXPECT_EQ(st.size, 7);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_EQ(pf::lstat((m_dir / "missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    std::uint32_t count = 0;
    bool supported = true;
    EXPECT_EQ(pf::cloneReferenceCount(m_file.c_str(), &count, &supported), 0);
    EXPECT_FALSE(supported);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(pf::cloneReferenceCount((m_dir / "missing").c_str(), &count, &supported), -1);
    EXPECT_EQ(errno, ENOENT);
    // Linux refuses attribute names without a namespace: the engine maps
    // that to an unsupported volume.
    EXPECT_EQ(pf::setxattr(m_file.c_str(), "com.apple.FinderInfo", "x", 1, 0, 0), -1);
    EXPECT_EQ(errno, ENOTSUP);
    ASSERT_EQ(pf::setxattr(m_file.c_str(), "user.note", "n", 1, 0, 0), 0);
    char list[256];
    EXPECT_EQ(pf::listxattr(m_file.c_str(), list, sizeof list, 0), 10);
    EXPECT_EQ(pf::getxattr(m_file.c_str(), "user.note", list, sizeof list, 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    char text[1024];
    std::size_t length = 99;
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(pf::aclSetFile(m_file.c_str(), "u::rw-,u:4242:r--,g::r--,m::r--,o::---"), 0);
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_NE(std::string(text, length).find("4242"), std::string::npos);
    ASSERT_EQ(pf::aclSetFile(m_file.c_str(), ""), 0);
    ASSERT_EQ(pf::aclGetFile(m_file.c_str(), text, sizeof text, &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST(PlatformOnVolume, AclTextRoundTripsThroughTheVolume) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::testsupport::MountedVolume volume;
    const fs::path file = volume.path() / "f";
    std::ofstream(file) << "x";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pf::aclSetFd(fd, "u::rw-,g:4242:rw-,g::r--,m::rw-,o::r--"), 0);
    ::close(fd);
    char text[1024];
    std::size_t length = 0;
    ASSERT_EQ(pf::aclGetFile(file.c_str(), text, sizeof text, &length), 0);
    EXPECT_NE(std::string(text, length).find("group:4242:rw-"), std::string::npos) << text;
}

}  // namespace
