/*
 * Checks that a file is replaced as a whole or not at all, and that a failure reports the call and
 * its errno. Counting the entries of the scratch folder shows whether a temporary file was left
 * behind. The lower-level writeAll is tested on a plain descriptor.
 */
#include "support/AtomicFile.h"
#include "support/FileContent.h"
#include "support/ScratchDirectory.h"
#include "support/WriteAll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

namespace tolvane::support {
namespace {

namespace fs = std::filesystem;
using testsupport::fileContent;
using testsupport::ScratchDirectory;

// Only a view: the string must outlive the span. A temporary made in the call's argument lasts
// until that call has returned.
std::span<const std::byte> bytesOf(const std::string& text) {
    return std::as_bytes(std::span(text));
}

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AtomicFile, CreatesThenReplacesLeavingOnlyTheFile) {
    const ScratchDirectory scratch;
    const fs::path file = scratch / "state.json";
    EXPECT_EQ(writeFileAtomically(file, bytesOf("first")), std::nullopt);
    EXPECT_EQ(fileContent(file), "first");
    const std::string large(300'000, 'x');
    EXPECT_EQ(writeFileAtomically(file, bytesOf(large)), std::nullopt);
    EXPECT_EQ(fileContent(file), large);
    // Empty content must still replace the large file, leaving an empty one.
    EXPECT_EQ(writeFileAtomically(file, {}), std::nullopt);
    EXPECT_EQ(fileContent(file), "");
    EXPECT_EQ(entriesIn(scratch.path()), 1u);
}

TEST(AtomicFile, FailuresNameTheCallAndLeaveNothingBehind) {
    const ScratchDirectory scratch;
    const auto missingFolder = writeFileAtomically(scratch / "missing" / "f", bytesOf("x"));
    ASSERT_TRUE(missingFolder);
    // The missing parent folder is not created; the call fails at its first step.
    EXPECT_EQ(missingFolder->call, "open");
    EXPECT_EQ(missingFolder->error, ENOENT);

    // A folder in the way: everything succeeds up to the rename.
    fs::create_directories(scratch / "taken" / "inside");
    const auto folderInTheWay = writeFileAtomically(scratch / "taken", bytesOf("x"));
    ASSERT_TRUE(folderInTheWay);
    EXPECT_EQ(folderInTheWay->call, "rename");
    EXPECT_EQ(folderInTheWay->error, EISDIR);
    EXPECT_TRUE(fs::is_directory(scratch / "taken" / "inside"));
    // The one entry is the folder "taken" itself, so the temporary file was removed after the
    // failed rename.
    EXPECT_EQ(entriesIn(scratch.path()), 1u);
}

TEST(WriteAll, WritesEverythingOrReportsTheErrno) {
    const ScratchDirectory scratch;
    const std::string content(1 << 20, 'c');
    const int fd = ::open((scratch / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeAll(fd, bytesOf(content)), 0);
    ::close(fd);
    EXPECT_EQ(fileContent(scratch / "f"), content);
    // The errno comes back as the return value, with 0 for success.
    EXPECT_EQ(writeAll(-1, bytesOf(content)), EBADF);
}

}  // namespace
}  // namespace tolvane::support
