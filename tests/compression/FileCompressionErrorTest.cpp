/*
 * Checks how an errno value becomes a FileCompressionError and which parts of two errors count
 * when they are compared. The table runs through fromErrno with one fixed step name and path.
 */
#include "compression/FileCompressing.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;

struct MappingCase {
    int error;
    Kind kind;
    // Empty for the kinds that have a name of their own; ioError alone carries the step and the
    // number.
    const char* detail;
};

TEST(FileCompressionErrorTest, MapsEveryErrnoByOneRule) {
    // ENOENT stays an ioError here, so a caller that wants fileNotFound has to sort it out before
    // calling fromErrno.
    const MappingCase cases[] = {
        {EPERM, Kind::permissionDenied, ""},
        {EACCES, Kind::permissionDenied, ""},
        {ENOSPC, Kind::noSpace, ""},
        {EROFS, Kind::readOnlyVolume, ""},
        {ENOTSUP, Kind::unsupportedVolume, ""},
        {EOPNOTSUPP, Kind::unsupportedVolume, ""},
        {ENOTDIR, Kind::ioError, "lstat: errno=20"},
        {ENOENT, Kind::ioError, "lstat: errno=2"},
        {EIO, Kind::ioError, "lstat: errno=5"},
    };
    for (const MappingCase& c : cases) {
        const FileCompressionError error = FileCompressionError::fromErrno(c.error, "lstat", "/v/a.txt");
        EXPECT_EQ(error.kind(), c.kind) << c.error;
        EXPECT_EQ(error.detail(), c.detail) << c.error;
        EXPECT_EQ(error.url(), "/v/a.txt");
    }
}

// The trailing number and the path both take part in equality.
TEST(FileCompressionErrorTest, ComparesByValue) {
    const FileCompressionError a(Kind::hardLinked, "/v/a", 2);
    EXPECT_EQ(a, FileCompressionError(Kind::hardLinked, "/v/a", 2));
    EXPECT_NE(a, FileCompressionError(Kind::hardLinked, "/v/a", 3));
    EXPECT_NE(a, FileCompressionError(Kind::hardLinked, "/v/b", 2));
    EXPECT_STREQ(FileCompressionError::fromErrno(EIO, "rename", "/v/a").what(), "ioError: rename: errno=5");
}

}  // namespace
}  // namespace tolvane::compression
