#include "volume/ForkFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

using tolvane::volume::ForkFile;
using tolvane::volume::UniqueFd;

UniqueFd fileWith(const std::string& bytes) {
    UniqueFd fd(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.isValid());
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

UniqueFd again(const UniqueFd& fd) {
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

std::string readAt(const ForkFile& fork, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    if (!fork.read(std::as_writable_bytes(std::span(out.data(), out.size())), offset))
        return "<failed>";
    return out;
}

// Sealed in one piece (a fork set whole) or after the fact (a fork written
// through a file), a fork reads back exactly at any offset and length, and
// its seal is no part of it.
TEST(ForkFile, ASealedForkReadsItsOwnBytesAnywhere) {
    // Up to sizes whose seal is read in one piece with the footer, whose
    // fork is read whole at the open, and beyond both.
    for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 20000u, 200000u, 5000000u}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const UniqueFd whole = fileWith(bytes + ForkFile::sealOf(bytes));
        const UniqueFd after = fileWith(bytes);
        ForkFile::seal(after.get());
        ForkFile::seal(after.get());  // once only
        for (const UniqueFd* fd : {&whole, &after}) {
            auto fork = ForkFile::open(again(*fd), true);
            ASSERT_TRUE(fork);
            EXPECT_TRUE(fork->isSealed());
            EXPECT_EQ(fork->size(), size);
            EXPECT_EQ(ForkFile::contentSize(fd->get(), static_cast<std::uint64_t>(::lseek(fd->get(), 0, SEEK_END))),
                      size);
            for (const std::uint64_t offset : {0ul, 1ul, 4095ul, 4096ul, 8191ul}) {
                if (offset > size)
                    continue;
                for (const std::size_t length : {0ul, 1ul, 4096ul, 5000ul}) {
                    if (offset + length <= size) {
                        EXPECT_EQ(readAt(*fork, offset, length), bytes.substr(offset, length));
                    }
                }
            }
            EXPECT_EQ(readAt(*fork, size, 1), "<failed>");
            std::string tail(100, '\0');
            const long n =
                fork->readSome(std::as_writable_bytes(std::span(tail.data(), tail.size())), size > 10 ? size - 10 : 0);
            EXPECT_EQ(n, static_cast<long>(std::min<std::size_t>(size, 10)));
        }
    }
}

TEST(ForkFile, AnUnsealedForkReadsUncheckedOnlyWhereItMayBeOne) {
    const std::string bytes = randomBytes(9000, 3);
    auto fork = ForkFile::open(fileWith(bytes), false);
    ASSERT_TRUE(fork);
    EXPECT_FALSE(fork->isSealed());
    EXPECT_EQ(readAt(*fork, 0, bytes.size()), bytes);
    EXPECT_FALSE(ForkFile::open(fileWith(bytes), true));
}

// Every single-bit flip in the stored file, in a block or in the seal, fails
// the open or every read that covers the flipped block; the other blocks
// read on.
TEST(ForkFile, EverySingleBitFlipFailsTheOpenOrTheReadsOfItsBlock) {
    const std::string bytes = randomBytes(9000, 5);
    const std::string stored = bytes + ForkFile::sealOf(bytes);
    const UniqueFd fd = fileWith(stored);
    for (std::size_t bit = 0; bit < stored.size() * 8; bit += (bit / 8 < bytes.size() ? 61 : 1)) {
        std::string flipped = stored;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_EQ(::pwrite(fd.get(), flipped.data(), flipped.size(), 0), static_cast<ssize_t>(flipped.size()));
        const auto fork = ForkFile::open(again(fd), true);
        if (!fork)
            continue;
        const std::size_t at = bit / 8;
        ASSERT_LT(at, bytes.size()) << "a flip in the seal opened: bit " << bit;
        const std::size_t block = at / ForkFile::kBlockSize * ForkFile::kBlockSize;
        EXPECT_EQ(readAt(*fork, at, 1), "<failed>") << bit;
        EXPECT_EQ(readAt(*fork, 0, bytes.size()), "<failed>") << bit;
        const std::size_t other = block == 0 ? ForkFile::kBlockSize : 0;
        EXPECT_EQ(readAt(*fork, other, 100), bytes.substr(other, 100)) << bit;
    }
}

}  // namespace
