#pragma once
// The engine's one-file operation: applies LZFSE transparent compression to
// one regular file in place, or removes it. The file keeps its name, content,
// owner, extended attributes, ACL, times, creation time, mode and flags; only
// the way its content is stored changes. The replacement is built in a work
// file, proven, and renamed over the file only at the very end, so a failing
// operation leaves the file untouched and no work file behind.
//
// Compression holds files below `streamingThresholdBytes` whole in memory
// (content, encoding and decoded copy) and streams larger ones through
// 64 KiB chunks; decompression copies every file in 1 MiB pieces, reading
// the next while the last is written. Memory does not grow with the file.
//
// A file held whole whose compressed form is known to take as many blocks as
// the file takes now is refused once encoded, before any work file is made:
// each compressor learns what compressed forms take on the volumes it works
// on (CompressedFormCost) from the work files it made there. Whichever way
// it is reached, that a file does not shrink is said only of a file proven
// unchanged since it was examined, with no handle left open for writing:
// any other is left for a later run (fileChangedDuringOperation, fileInUse).
//
// Any number of operations may run at once on different files; two on the
// same file exclude each other through an exclusive flock (the second fails
// with fileInUse). Every call blocks its thread; the chunks of large files
// are encoded and decoded with the help of the few threads of ChunkWorkers,
// shared by all operations, and content beyond the inline form's size is
// proven there while the calling thread builds the work file.

#include "compression/CompressedFormCost.h"
#include "compression/FileCompressing.h"
#include "compression/PlaceRoot.h"
#include "compression/Sha256.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::compression {

class WorkFile;

class FileCompressor final : public FileCompressing {
public:
    static constexpr std::int64_t streamingThresholdBytes = 16 * 1024 * 1024;

    // What will be written for one file.
    struct EncodingPlan {
        codec::CompressionType algorithm = codec::CompressionType::lzfseAttr;  // lzfseAttr or lzfseRsrc
        std::vector<std::byte> decmpfsXattr;                 // header and payload, or the header alone
        std::optional<std::vector<std::byte>> resourceFork;  // the resource-fork form only
    };

    // Throw FileCompressionError, and from building and proving an encoding
    // the codec's errors (LZFSEError, DecmpfsHeaderError, DecmpfsInlineError,
    // ResourceForkError) unchanged.
    CompressionResult compress(const std::filesystem::path& url) override;
    CompressionResult decompress(const std::filesystem::path& url) override;
    CompressionResult compressIn(const PlaceRoot& place, const std::filesystem::path& url) override;
    CompressionResult decompressIn(const PlaceRoot& place, const std::filesystem::path& url) override;

    // The bodies of the two operations. `beforeReplace`, when given, runs
    // just before the final identity check; its failure passes through and
    // leaves the file untouched. Decompression streams at any size and takes
    // no threshold.
    CompressionResult compress(const std::filesystem::path& url, std::int64_t streamingThreshold,
                               const std::function<void()>& beforeReplace) const;
    CompressionResult decompress(const std::filesystem::path& url, const std::function<void()>& beforeReplace) const;
    // The same on a file already reached (FileAt::resolve).
    CompressionResult compress(const FileAt& file, std::int64_t streamingThreshold,
                               const std::function<void()>& beforeReplace) const;
    CompressionResult decompress(const FileAt& file, const std::function<void()>& beforeReplace) const;

    // The inline form when its attribute fits in 3802 bytes (and its payload
    // is shorter than the content, else compressionDidNotReduceSize), else
    // the resource-fork form. Empty content is refused.
    [[nodiscard]] static EncodingPlan makeEncodingPlan(std::span<const std::byte> data,
                                                       const std::filesystem::path& url);

    // Decodes the plan and compares the result with the content: throws
    // roundtripVerificationFailed or the decoder's error.
    static void verifyPlan(std::span<const std::byte> data, const EncodingPlan& plan, const std::filesystem::path& url);

    // The streaming branch of compression, entered once the file is checked
    // and locked (`lock`, its descriptor).
    static CompressionResult compressStreaming(const FileAt& source, int lock, const platform::FileStatus& status,
                                               const std::function<void()>& beforeReplace);

    // Writes the work file's resource fork chunk by chunk (offset table of
    // zeros first, each chunk proven by decoding it again, the real table
    // last) from the content read at `source` (a descriptor of the file,
    // read from its start through a reading of its own) and returns the
    // SHA-256 digest of the content bytes read; fileChangedDuringOperation
    // when the file ends before `size`.
    static Sha256Digest writeResourceForkStreaming(const WorkFile& work, int source, const std::filesystem::path& url,
                                                   std::int64_t size);

private:
    // What compressed forms take on the volumes this compressor worked on.
    mutable CompressedFormCost m_costs;

    // Teaches m_costs what the work file at `site` took (`workNow`, the
    // volume's answer), if it is still found at a path as long.
    void learnFromWorkFile(const CompressedFormCost::Site& site, const WorkFile& work,
                           CompressedFormCost::Encoding encoding, const struct stat& workNow) const;

    // After the rename the file is compressed whatever happens next: a failed
    // status read is logged and the best size known is reported instead of
    // turning a done operation into a failure.
    static std::int64_t allocatedBytesAfterReplacement(const std::filesystem::path& url, const WorkFile& work,
                                                       std::int64_t knownBytes);
};

// Reads the finished work file back through the file system, which
// decompresses it, and compares length and digest: roundtripVerificationFailed
// (the file's URL) on any difference.
void verifyReadback(const WorkFile& work, const Sha256Digest& expectedDigest, std::int64_t expectedSize,
                    const std::filesystem::path& file);

}  // namespace tolvane::compression
