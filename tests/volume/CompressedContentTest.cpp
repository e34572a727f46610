#include "volume/CompressedContent.h"

#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using tolvane::volume::CompressedContent;
using tolvane::volume::UniqueFd;
using tolvane::volumetest::decmpfsHeader;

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

TEST(CompressedContent, InlineTypesAtAnyOffsetAndPieceSize) {
    const std::string text = tolvane::volumetest::patternText(1000);
    const CompressedContent v1(decmpfsHeader(1, 1000) + text, UniqueFd());
    const CompressedContent v2(decmpfsHeader(9, 1000) + "\xff" + text + "extra", UniqueFd());
    for (const CompressedContent* content : {&v1, &v2}) {
        ASSERT_TRUE(content->isReadable());
        EXPECT_EQ(content->size(), 1000u);
        EXPECT_EQ(readAll(*content, 7), text);
        EXPECT_EQ(readAll(*content, 4096, 995), text.substr(995));
        EXPECT_EQ(readAll(*content, 10, 1000), "");
    }
}

TEST(CompressedContent, HostileHeadersAreUnreadable) {
    const std::string cases[] = {
        "",
        "fpmc",
        decmpfsHeader(1, 10) + "short",
        decmpfsHeader(9, 3) + "abc",
        decmpfsHeader(9, 3),
        decmpfsHeader(11, 1ull << 40) + "x",
        decmpfsHeader(11, 100) + "not lzfse",
        decmpfsHeader(12, 100),
        decmpfsHeader(0x80000001u, 10),
        decmpfsHeader(1, ~0ull) + "x",
    };
    for (const std::string& attribute : cases) {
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
    EXPECT_FALSE(tolvane::volume::parseDecmpfsHeader(decmpfsHeader(1, 1).substr(0, 15)));
    EXPECT_TRUE(tolvane::volume::isResourceForkType(12));
    EXPECT_FALSE(tolvane::volume::isResourceForkType(11));
}

}  // namespace
