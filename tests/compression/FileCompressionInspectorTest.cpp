/*
 * Checks how a file's compression state is worked out, first from values alone and then from real
 * files. interpret gets flags, an optional attribute and two sizes, so header cases need no
 * compressed file on disk. inspect is run on entries made in a scratch directory and compared with
 * what lstat says of them. Failures are checked by kind and by the exact text shown to the user.
 */
#include "compression/FileCompressionInspector.h"

#include "compression/EngineTestFiles.h"
#include "platform/Platform.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tolvane::compression {
namespace {

using codec::CompressionType;
using testsupport::ScratchDirectory;
using ErrorKind = FileCompressionInspectionError::Kind;

// Builds the 16 bytes of a header: 4 of magic, 4 of type, 8 of size, each with its lowest byte
// first. Shifting by 8 * i and keeping the low byte does this on a host of either byte order.
std::vector<std::byte> header(std::uint32_t magic, std::uint32_t type, std::uint64_t size) {
    std::vector<std::byte> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(magic >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(type >> (8 * i)));
    // The size needs the 64-bit parameter: shifts go up to 56 here, which would be undefined on a
    // 32-bit value.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::byte>(size >> (8 * i)));
    return out;
}

constexpr std::uint32_t kMagic = 0x636d7066;

// The flag is decisive. Without UF_COMPRESSED the file counts as uncompressed even when a
// well-formed header is present; with it, the type field selects the status and the size field
// becomes the size inside it.
TEST(FileCompressionInspectorTest, InterpretClassifiesFlagsAndHeader) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::optional<std::vector<std::byte>> attribute;
        FileCompressionStatus status;
    };
    const Case cases[] = {
        {"no flag", 0, std::nullopt, FileCompressionStatus::uncompressed()},
        {"no flag, stray header", platform::UF_HIDDEN, header(kMagic, 12, 5), FileCompressionStatus::uncompressed()},
        {"resource fork form", platform::UF_COMPRESSED, header(kMagic, 12, 1'048'576),
         FileCompressionStatus::compressed(CompressionType::lzfseRsrc, 1'048'576)},
        {"inline with payload", platform::UF_COMPRESSED | platform::UF_HIDDEN,
         [] {
             // Grows the 16-byte header to 40 bytes, leaving 24 bytes of payload. The reported
             // size must still be the 4096 from the header, and the extra bytes must not make it
             // invalid.
             auto bytes = header(kMagic, 11, 4096);
             bytes.resize(40, std::byte{0x55});
             return bytes;
         }(),
         FileCompressionStatus::compressed(CompressionType::lzfseAttr, 4096)},
        {"other algorithm", platform::UF_COMPRESSED, header(kMagic, 4, 7),
         FileCompressionStatus::compressed(CompressionType::zlibRsrc, 7)},
        {"dataless", platform::UF_COMPRESSED, header(kMagic, 0x80000001, 9), FileCompressionStatus::datalessCloud()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileCompressionInfo info = FileCompressionInspector::interpret(c.flags, c.attribute, 12345, 678);
        // The two sizes passed in come back untouched, whatever size the header states: 12345 and
        // 678 for each case, including the one whose header says 1,048,576.
        EXPECT_EQ(info, (FileCompressionInfo{c.status, 12345, 678}));
    }
}

// With the flag set, a missing attribute and an empty one are different failures: the first has no
// header at all, the second has one that is 16 bytes short. The magic 0x66706d63 is kMagic with
// its bytes reversed, so the opposite byte order is refused; the message prints it in decimal,
// 1718644067.
TEST(FileCompressionInspectorTest, InterpretRejectsBadHeadersWithTheirReason) {
    struct Case {
        std::optional<std::vector<std::byte>> attribute;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, ErrorKind::decmpfsHeaderMissingDespiteFlag,
         "圧縮フラグが立っていますが decmpfs ヘッダが見つかりません。"},
        {std::vector<std::byte>(3), ErrorKind::decmpfsHeaderInvalid,
         "decmpfs ヘッダが不正: insufficientBytes(needed: 16, got: 3)"},
        {std::vector<std::byte>(), ErrorKind::decmpfsHeaderInvalid,
         "decmpfs ヘッダが不正: insufficientBytes(needed: 16, got: 0)"},
        {header(0x66706d63, 12, 1), ErrorKind::decmpfsHeaderInvalid, "decmpfs ヘッダが不正: invalidMagic(1718644067)"},
        {header(kMagic, 2, 1), ErrorKind::decmpfsHeaderInvalid, "decmpfs ヘッダが不正: unknownCompressionType(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)FileCompressionInspector::interpret(platform::UF_COMPRESSED, c.attribute, 1, 1);
            // Reached only when interpret returns, so a header that is wrongly accepted fails the
            // case instead of passing silently.
            ADD_FAILURE() << "accepted";
        } catch (const FileCompressionInspectionError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.localizedDescription(), c.text);
            EXPECT_STREQ(error.what(), c.text.c_str());
        }
    }
}

// The size boundary lies between the first two cases: 4096 bytes is still uncompressed, 4095 is
// incompressible. The hard-linked file has 100,000 bytes so that its size cannot be the reason for
// the answer.
TEST(FileCompressionInspectorTest, ClassifiesWhatCompressionNeverTakes) {
    struct Case {
        const char* name;
        // Creates the entry in the directory it is given and returns the path to inspect.
        std::function<std::filesystem::path(const ScratchDirectory&)> make;
        FileCompressionStatus status;
    };
    const Case cases[] = {
        {"4096 bytes",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "f", testing::textBytes(4096));
             return d / "f";
         },
         FileCompressionStatus::uncompressed()},
        {"4095 bytes",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "f", testing::textBytes(4095));
             return d / "f";
         },
         FileCompressionStatus::incompressible()},
        {"empty",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "f", {});
             return d / "f";
         },
         FileCompressionStatus::incompressible()},
        {"hard link",
         [](const ScratchDirectory& d) {
             testing::writeFile(d / "f", testing::textBytes(100'000));
             std::filesystem::create_hard_link(d / "f", d / "g");
             return d / "g";
         },
         FileCompressionStatus::incompressible()},
        {"directory",
         [](const ScratchDirectory& d) {
             std::filesystem::create_directory(d / "dir");
             return d / "dir";
         },
         FileCompressionStatus::incompressible()},
        {"pipe",
         [](const ScratchDirectory& d) {
             ::mkfifo((d / "p").c_str(), 0600);
             return d / "p";
         },
         FileCompressionStatus::incompressible()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, since several of them create an entry named "f".
        const ScratchDirectory scratch;
        const std::filesystem::path path = c.make(scratch);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        const FileCompressionInfo info = FileCompressionInspector::inspect(path);
        // The expected sizes come from lstat, not from constants, because allocation differs
        // between file systems. st_blocks counts units of 512 bytes, whatever the block size of
        // the volume.
        EXPECT_EQ(info, (FileCompressionInfo{c.status, static_cast<std::uint64_t>(st.st_size),
                                             static_cast<std::uint64_t>(st.st_blocks) * 512}));
    }
}

// A link's own size is the length of its target text: "big" gives 3, where following it would give
// 200,000.
TEST(FileCompressionInspectorTest, ALinkReportsItsOwnSizes) {
    const ScratchDirectory scratch;
    testing::writeFile(scratch / "big", testing::textBytes(200'000));
    std::filesystem::create_symlink("big", scratch / "link");
    const FileCompressionInfo info = FileCompressionInspector::inspect(scratch / "link");
    EXPECT_EQ(info.status, FileCompressionStatus::incompressible());
    EXPECT_EQ(info.logicalSize, 3u);
}

// The ratio is the size on disk over the logical size, 1024 / 4096 = 0.25, a value that a double
// holds exactly. A logical size of 0 gives nothing in place of a division by zero.
TEST(FileCompressionInspectorTest, RatioOfAnEmptyFileIsNothing) {
    EXPECT_EQ((FileCompressionInfo{FileCompressionStatus::incompressible(), 0, 0}).ratio(), std::nullopt);
    EXPECT_EQ((FileCompressionInfo{FileCompressionStatus::uncompressed(), 4096, 1024}).ratio(), 0.25);
}

TEST(FileCompressionInspectorTest, FailuresCarryTheirUserText) {
    const ScratchDirectory scratch;
    testing::writeFile(scratch / "plain", testing::textBytes(10));
    struct Case {
        std::filesystem::path path;
        ErrorKind kind;
        std::string text;
    };
    // A missing name has its own kind, while a path that runs through a regular file fails in
    // lstat with errno 20 and is reported as an I/O error. In that text the path goes on a second
    // line.
    const Case cases[] = {
        {scratch / "gone", ErrorKind::fileNotFound, "ファイルが見つかりません: " + (scratch / "gone").native()},
        {scratch / "plain" / "x", ErrorKind::ioError,
         "I/O エラー: lstat: errno=20\nパス: " + (scratch / "plain" / "x").native()},
    };
    for (const Case& c : cases) {
        try {
            (void)FileCompressionInspector::inspect(c.path);
            ADD_FAILURE() << "inspected " << c.path;
        } catch (const FileCompressionInspectionError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.url(), c.path);
            EXPECT_EQ(error.localizedDescription(), c.text);
        }
    }
    // The asynchronous form must deliver the same exception type to whoever calls get.
    EXPECT_THROW((void)FileCompressionInspector::inspectAsync(scratch / "gone").get(), FileCompressionInspectionError);
}

}  // namespace
}  // namespace tolvane::compression
