// volume-bench [MiB]: mounts a volume in a temporary folder and measures
//  - the codec's raw decoding speed of a 64 MiB text file's resource fork,
//  - sequential reads of that file compressed on the volume,
//  - sequential plain-file writes and reads, on the volume and on the
//    backing directory itself.
// Each figure is the best of three runs, in MiB/s. Plain files are measured
// twice: with the data reaching the disk (writes end with fsync, reads start
// with the file's pages evicted, on the volume and below it) and against the
// page cache (writes without fsync, repeated reads of a cached file).

#include "common/VolumeFiles.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSE.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
namespace codec = tolvane::codec;
using tolvane::bench::fail;
using tolvane::bench::readWhole;
using tolvane::bench::textContent;

constexpr std::size_t kIoSize = 1 << 20;

double bestMiBPerSecond(std::size_t bytes, const std::function<void()>& run) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(bytes) / (1 << 20) / seconds);
    }
    return best;
}

// Evicts the file's cached pages (and, for a file on the volume, those of
// its backing file as well).
void evict(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open for eviction");
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void writeWhole(const fs::path& path, std::size_t size, bool sync = false) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open for writing");
    std::vector<char> buffer(kIoSize, 'w');
    for (std::size_t done = 0; done < size; done += buffer.size()) {
        if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
            fail("write");
    }
    if (sync && ::fsync(fd) != 0)
        fail("fsync");
    if (::close(fd) != 0)
        fail("close");
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::size_t plainMiB = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 512;
    if (const auto reason = tolvane::testsupport::MountedVolume::unavailableReason()) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    tolvane::testsupport::MountedVolume volume;

    // Compressed 64 MiB text file.
    const std::size_t size = 64u << 20;
    const std::vector<std::byte> content = textContent(size);
    const std::vector<std::byte> fork = codec::DecmpfsResourceFork::encodeLZFSE(content);
    std::vector<std::byte> decoded(size);
    const double rawDecode = bestMiBPerSecond(size, [&] {
        const auto table = codec::DecmpfsChunkTable::parse(fork, fork.size(), size);
        for (std::size_t i = 0; i < table.chunkCount(); ++i) {
            const codec::ChunkRange r = table.chunk(i);
            codec::LZFSE::decode(std::span(fork).subspan(r.forkOffset, r.forkLength),
                                 std::span(decoded).subspan(r.contentOffset, r.contentLength));
        }
    });
    if (decoded != content)
        fail("decoder round trip");

    const fs::path compressed = volume.path() / "compressed.txt";
    writeWhole(compressed, 0);
    const auto header = codec::DecmpfsHeader(codec::CompressionType::lzfseRsrc, size).encoded();
    if (pf::setxattr(compressed.c_str(), pf::kDecmpfsXattr, header.data(), header.size(), 0, 0) != 0 ||
        pf::setxattr(compressed.c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0) != 0 ||
        pf::chflags(compressed.c_str(), pf::UF_COMPRESSED) != 0) {
        fail("compress");
    }
    const double compressedRead = bestMiBPerSecond(size, [&] {
        evict(compressed);
        readWhole(compressed, size);
    });

    const std::size_t plainBytes = plainMiB << 20;
    const fs::path onBacking = volume.backing() / "plain-backing";
    const fs::path onVolume = volume.path() / "plain-volume";
    const fs::path volumeBacking = volume.backing() / "plain-volume";
    const double diskWriteBacking = bestMiBPerSecond(plainBytes, [&] { writeWhole(onBacking, plainBytes, true); });
    const double diskWriteVolume = bestMiBPerSecond(plainBytes, [&] { writeWhole(onVolume, plainBytes, true); });
    const double diskReadBacking = bestMiBPerSecond(plainBytes, [&] {
        evict(onBacking);
        readWhole(onBacking, plainBytes);
    });
    const double diskReadVolume = bestMiBPerSecond(plainBytes, [&] {
        evict(onVolume);
        evict(volumeBacking);
        readWhole(onVolume, plainBytes);
    });
    const double cacheWriteBacking = bestMiBPerSecond(plainBytes, [&] { writeWhole(onBacking, plainBytes); });
    const double cacheWriteVolume = bestMiBPerSecond(plainBytes, [&] { writeWhole(onVolume, plainBytes); });
    const double cacheReadBacking = bestMiBPerSecond(plainBytes, [&] { readWhole(onBacking, plainBytes); });
    const double cacheReadVolume = bestMiBPerSecond(plainBytes, [&] { readWhole(onVolume, plainBytes); });

    std::printf("compressed 64 MiB text (fork %zu bytes, ratio %.2f)\n", fork.size(),
                static_cast<double>(fork.size()) / size);
    std::printf("  decoder, in memory, one thread   %8.0f MiB/s\n", rawDecode);
    std::printf("  sequential read through volume   %8.0f MiB/s  (%.0f%% of the decoder)\n", compressedRead,
                100 * compressedRead / rawDecode);
    std::printf("plain file, %zu MiB in 1 MiB calls      backing      volume\n", plainMiB);
    const auto line = [](const char* what, double backing, double mounted) {
        std::printf("  %-28s %8.0f    %8.0f MiB/s  (%.0f%%)\n", what, backing, mounted, 100 * mounted / backing);
    };
    line("write + fsync (disk)", diskWriteBacking, diskWriteVolume);
    line("read, evicted (disk)", diskReadBacking, diskReadVolume);
    line("write (page cache)", cacheWriteBacking, cacheWriteVolume);
    line("read (page cache)", cacheReadBacking, cacheReadVolume);
    return 0;
}
