/*
 * Checks how the inspection of one file becomes a list entry, including when the inspection
 * throws. A fake inspection picks its result or its exception from the last path component, and
 * inspectFile passes it on together with a rule built from a set of recorded paths. Each table row
 * pairs a path and a reported status with the entry and the failed flag that must come back. A
 * second test repeats a recorded path without a record set.
 */
#include "scanning/InspectionOutcome.h"

#include "compression/FileCompressionInspectionError.h"
#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using compression::FileCompressionInspectionError;

FileCompressionInfo info(FileCompressionStatus status, std::uint64_t logical = 9000, std::uint64_t physical = 8192) {
    return FileCompressionInfo{status, logical, physical};
}

// Fails the way the path's name says, or returns `value`.
FileInspection inspectionReturning(FileCompressionInfo value) {
    return [value](const std::filesystem::path& url) -> FileCompressionInfo {
        const std::string name = url.filename().native();
        if (name == "gone") {
            throw FileCompressionInspectionError::fileNotFound(url);
        }
        if (name == "unreadable") {
            throw FileCompressionInspectionError::ioError(url, "lstat: errno=5");
        }
        if (name == "odd") {
            throw std::runtime_error("boom");
        }
        return value;
    };
}

TEST(InspectionOutcomeTest, OutcomesBecomeEntries) {
    // The third path holds the bytes EF BF BD, the UTF-8 form of U+FFFD, while its table row asks
    // for a name with the lone byte FF. The lookup must put the replacement character in place of
    // that byte first, or the row would stay uncompressed.
    const auto recorded = std::make_shared<const IncompressiblePaths>(
        IncompressiblePaths{"/d/recorded", "/d/packed", "/d/\xEF\xBF\xBDname"});
    const IncompressibleRule rule = incompressibleRule(recorded);
    // /d/packed is recorded too, yet its row expects this status back: a record turns uncompressed
    // into incompressible but leaves compressed as it is.
    const auto compressed = FileCompressionStatus::compressed(codec::CompressionType::lzfseAttr, 9000);
    struct Case {
        std::string path;
        FileCompressionInfo inspected;
        FileStatusEntry expected;
        // True for a missing file as well, although that has an entry kind of its own.
        bool failed;
    };
    const Case cases[] = {
        {"/d/recorded", info(FileCompressionStatus::uncompressed()),
         FileStatusEntry::loaded(info(FileCompressionStatus::incompressible())), false},
        // Names that are not UTF-8 are looked up in their stored text form.
        {"/d/\xFFname", info(FileCompressionStatus::uncompressed()),
         FileStatusEntry::loaded(info(FileCompressionStatus::incompressible())), false},
        {"/d/packed", info(compressed), FileStatusEntry::loaded(info(compressed)), false},
        {"/d/plain", info(FileCompressionStatus::uncompressed()),
         FileStatusEntry::loaded(info(FileCompressionStatus::uncompressed())), false},
        {"/d/gone", info(FileCompressionStatus::uncompressed()), FileStatusEntry::notFound(), true},
        {"/d/unreadable", info(FileCompressionStatus::uncompressed()),
         FileStatusEntry::error(
             FileCompressionInspectionError::ioError("/d/unreadable", "lstat: errno=5").localizedDescription()),
         true},
        {"/d/odd", info(FileCompressionStatus::uncompressed()),
         FileStatusEntry::error("検査に失敗しました。再試行できます。\n詳細: boom"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const InspectionOutcome outcome = inspectFile(c.path, inspectionReturning(c.inspected), rule);
        EXPECT_EQ(outcome.entry, c.expected);
        EXPECT_EQ(outcome.failed, c.failed);
    }
}

TEST(InspectionOutcomeTest, WithoutRecordsNothingChanges) {
    const auto plain = info(FileCompressionStatus::uncompressed());
    const auto outcome = inspectFile("/d/recorded", inspectionReturning(plain), incompressibleRule(nullptr));
    EXPECT_EQ(outcome.entry, FileStatusEntry::loaded(plain));
    // The bool takes the place of the record lookup, so the change of status is checked without a
    // path.
    EXPECT_EQ(inspectedEntry(plain, true), FileStatusEntry::loaded(info(FileCompressionStatus::incompressible())));
}

}  // namespace
}  // namespace tolvane::scanning
