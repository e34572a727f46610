/*
 * Checks that compressed content, built from a decmpfs attribute and an optional resource fork
 * descriptor, reads back as the plain text at any tested offset and length. The fork tests encode
 * a known text, place the fork in a memory file and hand over its descriptor; inline types carry
 * their data in the attribute and get an empty UniqueFd. Damaged chunks and malformed headers must
 * make read() return an error instead of bytes. Helpers turn the reads into strings, with a marker
 * for failure, so that one comparison covers both outcomes.
 */
#include "volume/CompressedContent.h"

#include "compression/codec/DecmpfsResourceFork.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

namespace {

using tolvane::volume::CompressedContent;
using tolvane::volume::UniqueFd;
using tolvane::volumetest::decmpfsHeader;
using tolvane::volumetest::kLzfseRsrc;

// The cases below call 16 of these 1 MiB, which makes a chunk 64 KiB.
constexpr std::size_t kChunk = CompressedContent::kChunkSize;

// Reads until read() returns 0, moving on by the count returned and not by the piece size. An
// error after some good pieces adds the marker to the text so far, so it cannot pass for a normal
// end.
std::string readAll(const CompressedContent& content, std::size_t piece, std::uint64_t offset = 0) {
    std::string out;
    std::vector<std::byte> buffer(piece);
    for (;;) {
        const long n = content.read(buffer, offset);
        if (n <= 0) {
            if (n < 0)
                out += "<EIO>";
            return out;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

// A resource fork in memory, as the volume's fork store would hand it over.
UniqueFd forkOf(const std::vector<std::byte>& fork) {
    // A memory file needs no path and disappears with its last descriptor, which the returned
    // UniqueFd owns.
    UniqueFd fd(::memfd_create("fork", MFD_CLOEXEC));
    EXPECT_TRUE(fd.isValid());
    EXPECT_EQ(::pwrite(fd.get(), fork.data(), fork.size(), 0), static_cast<ssize_t>(fork.size()));
    return fd;
}

std::vector<std::byte> forkFor(const std::string& content) {
    return tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(content.data(), content.size())));
}

// Makes a single read() call, so a short count shows up as a shorter string. The tests depend on
// this to prove that one call serves the whole request.
std::string readAt(const CompressedContent& content, std::uint64_t offset, std::size_t length) {
    std::vector<std::byte> buffer(length);
    const long n = content.read(buffer, offset);
    if (n < 0)
        return "<EIO>";
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

TEST(CompressedContent, ForkContentReadsExactlyAtAnyOffsetAndLength) {
    // Twenty whole chunks and a partial one.
    const std::string text = tolvane::volumetest::patternText(20 * kChunk + 1234, 7);
    const CompressedContent content(decmpfsHeader(kLzfseRsrc, text.size()), forkOf(forkFor(text)));
    ASSERT_TRUE(content.isReadable());
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {"everything in one read", 0, text.size()},
        {"one 1 MiB request", 0, 16 * kChunk},
        {"1 MiB from a chunk's middle", 5000, 16 * kChunk},
        {"straddling two chunks", kChunk - 10, 20},
        {"straddling three chunks", kChunk - 10, kChunk + 20},
        {"one whole chunk", 3 * kChunk, kChunk},
        {"inside one chunk", 2 * kChunk + 100, 4096},
        {"the last partial chunk", 20 * kChunk, 1234},
        {"into the last partial chunk", 20 * kChunk - 100, 200},
        {"past the end", 20 * kChunk + 1000, 4096},
        {"beyond the end", text.size(), 10},
    };
    for (const Case& c : cases) {
        // The inner min stops the subtraction from wrapping for an offset beyond the end. At 20
        // chunks + 1000 with length 4096, 234 bytes remain, so 234 are expected.
        const std::size_t expected = std::min<std::size_t>(c.length, text.size() - std::min(text.size(), c.offset));
        EXPECT_TRUE(readAt(content, c.offset, c.length) == text.substr(c.offset, expected)) << c.name;
    }
    // Forward in pieces that end inside chunks, as a reader of odd sizes
    // goes (each chunk's start comes from the chunk kept from the read
    // before), backward, and forward again.
    EXPECT_TRUE(readAll(content, 100'000) == text);
    EXPECT_TRUE(readAll(content, 4096, 70000) == text.substr(70000));
    // Walks back in steps of 30,000 that do not line up with chunks. The text has 1,311,954 bytes,
    // so the last step is the 21,954 left at the front, and `from` is held at 0 there instead of
    // wrapping.
    for (std::uint64_t offset = text.size(); offset > 0;) {
        const std::uint64_t from = offset > 30000 ? offset - 30000 : 0;
        ASSERT_TRUE(readAt(content, from, offset - from) == text.substr(from, offset - from)) << from;
        offset = from;
    }
}

TEST(CompressedContent, ADamagedChunkFailsEveryReadThatCoversItAndNoOther) {
    const std::string text = tolvane::volumetest::patternText(20 * kChunk, 8);
    std::vector<std::byte> fork = forkFor(text);
    // Entry i of the table is where chunk i starts: spoil the start of
    // chunk 9's stream.
    std::uint32_t chunk9 = 0;
    // Entries are four bytes wide, so entry 9 is at byte 36. memcpy avoids reading an integer
    // through a byte pointer.
    std::memcpy(&chunk9, fork.data() + 9 * 4, 4);
    for (std::size_t i = chunk9; i < chunk9 + 32; ++i)
        fork[i] ^= std::byte{0x5a};
    const CompressedContent content(decmpfsHeader(kLzfseRsrc, text.size()), forkOf(fork));
    ASSERT_TRUE(content.isReadable());
    // One bad chunk fails the whole request: the good chunks before it are not returned as a short
    // read.
    EXPECT_EQ(readAt(content, 0, text.size()), "<EIO>");
    EXPECT_EQ(readAt(content, 0, 16 * kChunk), "<EIO>");
    EXPECT_EQ(readAt(content, 9 * kChunk + 10, 100), "<EIO>");
    // Starts in chunk 8 but runs 10 bytes into chunk 9, which is enough to fail.
    EXPECT_EQ(readAt(content, 8 * kChunk + 10, kChunk), "<EIO>");
    // Ends on the last byte before chunk 9, and the next read starts right after it, so the damage
    // must not spread to either neighbour.
    EXPECT_TRUE(readAt(content, 0, 9 * kChunk) == text.substr(0, 9 * kChunk));
    EXPECT_TRUE(readAt(content, 10 * kChunk, 10 * kChunk) == text.substr(10 * kChunk));
}

TEST(CompressedContent, InlineTypesAtAnyOffsetAndPieceSize) {
    const std::string text = tolvane::volumetest::patternText(1000);
    const CompressedContent v1(decmpfsHeader(1, 1000) + text, UniqueFd());
    // Type 9 differs from type 1 by one marker byte before the text, which the size in the header
    // does not count.
    const CompressedContent v2(decmpfsHeader(9, 1000) + "\xff" + text, UniqueFd());
    for (const CompressedContent* content : {&v1, &v2}) {
        ASSERT_TRUE(content->isReadable());
        EXPECT_EQ(content->size(), 1000u);
        // 1000 bytes in pieces of 7 take 142 full reads and a last one of 6.
        EXPECT_EQ(readAll(*content, 7), text);
        EXPECT_EQ(readAll(*content, 4096, 995), text.substr(995));
        EXPECT_EQ(readAll(*content, 10, 1000), "");
    }
}

TEST(CompressedContent, HostileHeadersAreUnreadable) {
    // These cover missing or cut headers, payloads shorter or longer than the stated size, a
    // missing marker byte, sizes far beyond the data and an unknown type. The marker is a separate
    // literal because "\xff" followed directly by a, b or c would read them as more hex digits.
    const std::string cases[] = {
        "",
        "fpmc",
        decmpfsHeader(1, 10) + "short",
        decmpfsHeader(1, 3) + "abcdef",
        decmpfsHeader(9, 3) + "abc",
        decmpfsHeader(9, 3) + "\xff" "abcdef",
        decmpfsHeader(9, 5) + "\xff" "abc",
        decmpfsHeader(9, 0) + "\xff" "a",
        decmpfsHeader(9, 3),
        decmpfsHeader(11, 1ull << 40) + "x",
        decmpfsHeader(11, 100) + "not lzfse",
        decmpfsHeader(12, 100),
        decmpfsHeader(0x80000001u, 10),
        decmpfsHeader(1, ~0ull) + "x",
    };
    for (const std::string& attribute : cases) {
        // No fork is given, so type 12 fails even though its header is well formed.
        const CompressedContent content(attribute, UniqueFd());
        EXPECT_FALSE(content.isReadable()) << attribute.size();
        std::vector<std::byte> buffer(16);
        EXPECT_EQ(content.read(buffer, 0), -EIO);
    }
}

TEST(CompressedContent, HeaderParsingNeedsOnlyMagicAndLength) {
    const auto header = tolvane::volume::parseDecmpfsHeader(decmpfsHeader(0x80000001u, 4096));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, 0x80000001u);
    EXPECT_EQ(header->size, 4096u);
    // The header takes 16 bytes, so 15 are one too few. Parsing does not judge the type, which is
    // why the unknown one above still parses.
    EXPECT_FALSE(tolvane::volume::parseDecmpfsHeader(decmpfsHeader(1, 1).substr(0, 15)));
    EXPECT_TRUE(tolvane::volume::isResourceForkType(12));
    EXPECT_FALSE(tolvane::volume::isResourceForkType(11));
}

}  // namespace
