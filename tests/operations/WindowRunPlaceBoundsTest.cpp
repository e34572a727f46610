// A window run keeps to the registered places its files belong to: folders
// and files of a place swapped for links to folders outside it while the
// run goes on lead it nowhere. On a volume started as users start it.

#include "compression/FileCompressor.h"
#include "models/RegisteredItem.h"
#include "operations/HistoryTexts.h"
#include "operations/RunFixture.h"
#include "platform/Platform.h"
#include "registration/RegistrationCoordinator.h"
#include "scanning/TopItemRef.h"
#include "support/MountedVolume.h"

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

namespace tolvane::operations {
namespace {

namespace fs = std::filesystem;
using Kind = ActiveOperation::Kind;
using compression::FileCompressionError;

std::string textOf(std::size_t lines, int seed) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i * 7 + seed) + " of a text that compresses well, again and again\n";
    }
    return text;
}

// What a rewrite of a file or folder would change.
struct Seen {
    std::string content;
    ino_t ino = 0;
    timespec mtime{};
    std::uint32_t flags = 0;

    bool operator==(const Seen& other) const {
        return content == other.content && ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec && flags == other.flags;
    }
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{" << seen.content.size() << " bytes, inode " << seen.ino << ", modified " << seen.mtime.tv_sec << "."
         << seen.mtime.tv_nsec << ", flags " << seen.flags << "}";
}

Seen seen(const fs::path& path) {
    platform::FileStatus status;
    EXPECT_EQ(platform::lstat(path.c_str(), &status), 0) << path;
    std::string content;
    if (S_ISREG(status.mode)) {
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    return {content, status.ino, status.mtime, status.flags};
}

class WindowRunPlaceBounds : public testing::RunFixture {};

TEST_F(WindowRunPlaceBounds, FoldersAndFilesSwappedForLinksToOutsideLeadTheRunNowhere) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    constexpr int kFolders = 4;
    constexpr int kFiles = 12;
    const fs::path place = volume.path() / "place";
    const fs::path outside = volume.path() / "outside";
    const auto name = [](int i) { return "d" + std::to_string(i); };
    const auto fileName = [](int k) { return "f" + std::to_string(k) + ".txt"; };
    for (int i = 0; i < kFolders; ++i) {
        fs::create_directories(place / name(i));
        fs::create_directories(outside / name(i));
        for (int k = 0; k < kFiles; ++k) {
            std::ofstream(outside / name(i) / fileName(k), std::ios::binary) << textOf(600, -i * 100 - k);
        }
    }
    const auto decision = registration::RegistrationCoordinator().registerPlace(place, registration::ItemKind::folder,
                                                                                true, container->mainContext());
    ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(decision));
    const auto items = container->mainContext().fetch<models::RegisteredItem>();
    ASSERT_EQ(items.size(), 1u);
    const std::string itemID = scanning::TopItemRef::fromItem(*items.front()).itemID;

    // Half the outside files compressed: a compression led outside would
    // change the others, a decompression these.
    compression::FileCompressor engine;
    for (int i = 0; i < kFolders; ++i) {
        for (int k = 0; k < kFiles; k += 2) {
            (void)engine.compress(outside / name(i) / fileName(k));
        }
    }
    std::map<fs::path, Seen> canaries;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
        canaries[entry.path()] = seen(entry.path());
    }
    canaries[outside] = seen(outside);

    behaviour = nullptr;
    OperationEnvironment env = environment();
    env.makeCompressor = [] { return std::make_unique<compression::FileCompressor>(); };
    OperationController runs(env);
    const std::set<std::string> reasons{
        batchFailureReasonText(FileCompressionError(FileCompressionError::Kind::fileChangedDuringOperation, place)),
        batchFailureReasonText(FileCompressionError(FileCompressionError::Kind::fileNotFound, place))};

    long swapsInAll = 0;
    std::vector<scanning::DisplayRow> rows;
    // Three compressions of new files, then a decompression of the last.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Kind kind = round < 3 ? Kind::compress : Kind::decompress;
        if (kind == Kind::compress) {
            rows.clear();
        }
        for (int i = 0; i < kFolders && kind == Kind::compress; ++i) {
            for (int k = 0; k < kFiles; ++k) {
                const fs::path file = place / name(i) / fileName(k);
                fs::remove(file);
                const std::string text = textOf(600, round * 1000 + i * 100 + k);
                std::ofstream(file, std::ios::binary) << text;
                rows.push_back(testing::fileRow(file, text.size(), itemID));
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        // Each folder of the place swapped for a link to its namesake
        // outside and back, and a file of it for a link to its namesake.
        std::thread swapping([&] {
            for (int turn = 0; !stop.load(); ++turn) {
                const int i = turn % kFolders;
                const fs::path folder = place / name(i);
                const fs::path away = place / (".away-" + name(i));
                std::error_code error;
                fs::rename(folder, away, error);
                fs::create_directory_symlink(outside / name(i), folder, error);
                std::this_thread::yield();
                fs::remove(folder, error);
                fs::rename(away, folder, error);
                const fs::path file = folder / fileName(turn % kFiles);
                const fs::path fileAway = folder / (".away-" + fileName(turn % kFiles));
                fs::rename(file, fileAway, error);
                fs::create_symlink(outside / name(i) / fileName(turn % kFiles), file, error);
                std::this_thread::yield();
                fs::remove(file, error);
                fs::rename(fileAway, file, error);
                swaps += 2;
            }
        });
        runs.setOperationProgress(nullptr);
        runs.startOperation(kind, rows);
        const auto progress = runs.operationProgress();
        const bool done = testing::processUntil([&] { return runs.activeRunCount() == 0; });
        stop = true;
        swapping.join();
        ASSERT_TRUE(done);
        swapsInAll += swaps.load();

        // Every file is done, or left for the reason of a file whose path
        // led elsewhere when it was reached.
        EXPECT_EQ(progress->current(), progress->total());
        EXPECT_EQ(progress->total(), kFolders * kFiles);
        EXPECT_LT(progress->failures().size(), rows.size());
        if (kind == Kind::compress) {
            EXPECT_GT(progress->bytesSavedSoFar(), 0);
        }
        for (const auto& failure : progress->failures()) {
            EXPECT_TRUE(reasons.contains(failure.reason)) << failure.fileName << ": " << failure.reason;
        }
        for (const auto& [path, before] : canaries) {
            EXPECT_EQ(seen(path), before) << path;
        }
    }
    EXPECT_GT(swapsInAll, 20);
}

}  // namespace
}  // namespace tolvane::operations
