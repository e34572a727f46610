/*
 * Checks how file content is turned into an encoding plan, working on byte vectors alone, with
 * "/v/f" serving only as the path that errors carry. Plans are built by makeEncodingPlan,
 * inspected through their decoded header, then handed to verifyPlan, which accepts matching
 * content and throws for any other content tried here.
 */
#include "compression/FileCompressor.h"

#include "compression/EngineTestFiles.h"
#include "compression/codec/DecmpfsHeader.h"

#include <gtest/gtest.h>

namespace tolvane::compression {
namespace {

using codec::CompressionType;
using Kind = FileCompressionError::Kind;

TEST(EncodingPlanTest, ChoosesTheFormBySize) {
    struct Case {
        const char* name;
        std::vector<std::byte> content;
        CompressionType algorithm;
    };
    // Both size and compressibility decide: at 16384 bytes text stays inline while noise needs the
    // fork, and one byte more sends even text to the fork.
    const Case cases[] = {
        {"4096 text bytes", testing::textBytes(4096), CompressionType::lzfseAttr},
        {"16384 text bytes", testing::textBytes(16384), CompressionType::lzfseAttr},
        {"16384 random bytes", testing::randomBytes(16384), CompressionType::lzfseRsrc},
        {"16385 text bytes", testing::textBytes(16385), CompressionType::lzfseRsrc},
        {"256 KiB text", testing::textBytes(262'144), CompressionType::lzfseRsrc},
        {"256 KiB random", testing::randomBytes(262'144), CompressionType::lzfseRsrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileCompressor::EncodingPlan plan = FileCompressor::makeEncodingPlan(c.content, "/v/f");
        EXPECT_EQ(plan.algorithm, c.algorithm);
        const codec::DecmpfsHeader header = codec::DecmpfsHeader::decoded(plan.decmpfsXattr);
        // The header records the uncompressed length, so 16384 bytes of text must decode to 16384
        // however small the payload is.
        EXPECT_EQ(header, (codec::DecmpfsHeader{c.algorithm, c.content.size()}));
        if (c.algorithm == CompressionType::lzfseAttr) {
            EXPECT_LE(plan.decmpfsXattr.size(), 3802u);
            // Taking off the 16 header bytes leaves the payload, which must itself be smaller than
            // the content; at the 3802 limit that is 3786 bytes.
            EXPECT_LT(plan.decmpfsXattr.size() - 16, c.content.size());
            EXPECT_FALSE(plan.resourceFork.has_value());
        } else {
            EXPECT_EQ(plan.decmpfsXattr.size(), 16u);
            ASSERT_TRUE(plan.resourceFork.has_value());
        }
        EXPECT_NO_THROW(FileCompressor::verifyPlan(c.content, plan, "/v/f"));
    }
}

TEST(EncodingPlanTest, RefusesAnInlineFormThatSavesNothing) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        SCOPED_TRACE(size);
        try {
            (void)FileCompressor::makeEncodingPlan(testing::randomBytes(size), "/v/f");
            ADD_FAILURE() << "planned";
        } catch (const FileCompressionError& error) {
            EXPECT_EQ(error, FileCompressionError(Kind::compressionDidNotReduceSize, "/v/f"));
        }
    }
}

TEST(EncodingPlanTest, ProofCatchesAPlanOfOtherContent) {
    // One size per form: 4096 bytes of text plan inline, 100'000 go to the fork.
    for (const std::size_t size : {std::size_t{4096}, std::size_t{100'000}}) {
        SCOPED_TRACE(size);
        const std::vector<std::byte> content = testing::textBytes(size, 1);
        const FileCompressor::EncodingPlan plan = FileCompressor::makeEncodingPlan(testing::textBytes(size, 2), "/v/f");
        try {
            FileCompressor::verifyPlan(content, plan, "/v/f");
            ADD_FAILURE() << "proven";
        } catch (const FileCompressionError& error) {
            EXPECT_EQ(error, FileCompressionError(Kind::roundtripVerificationFailed, "/v/f"));
        }
    }
}

}  // namespace
}  // namespace tolvane::compression
