/*
 * Runs FolderLoad over a folder of real files on a mounted volume and checks what it leaves
 * behind. The files are prepared to meet different rules of the listing, the sweep and the
 * inspection. The load publishes rows in a ScanState and per-file results in a FileStatusCache,
 * and the test reads both. The same folder, state and cache serve a shallow load and then a
 * recursive one with the clock further ahead; the order matters, because the second load deletes a
 * file that the first must keep.
 */
#include "scanning/FolderLoad.h"

#include "compression/FileCompressor.h"
#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "registration/FileSystemSearcher.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/FileStatusCache.h"
#include "support/MountedVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::scanning {
namespace {

using compression::FileCompressionStatus;
using Kind = FileCompressionStatus::Kind;

constexpr const char* itemID = "0A1B2C3D-0000-4000-8000-000000000002";

// Repeats a 44-character phrase until it reaches `size` and cuts the rest: 60,000 bytes take 1,364
// repeats, or 60,016 characters, before the cut. Such text compresses well, so a 60,000-byte file
// reported as incompressible must be so for a reason other than its content.
void write(const std::filesystem::path& path, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "the quick brown fox jumps over the lazy dog ";
    }
    text.resize(size);
    std::ofstream(path, std::ios::binary) << text;
}

// Has to match the key under which the load stores its results, or lookups would read entries the
// load never wrote. The native path keeps bytes such as 0xFF unchanged.
std::string key(const std::filesystem::path& path) {
    return std::string("child-") + itemID + "-" + path.native();
}

// Loads `root` with the real listing, sweep and inspection; `now` is the
// sweep's clock.
struct Loaded {
    std::shared_ptr<const DisplayRows> rows;
    FolderLoad::Outcome outcome = FolderLoad::Outcome::failed;
};

Loaded load(ScanState& state, FileStatusCache& cache, const std::filesystem::path& root, bool subfolders,
            std::chrono::seconds clockAhead, const std::filesystem::path& vanishing = {}) {
    FolderLoadOptions options;
    options.now = [clockAhead] { return std::chrono::system_clock::now() + clockAhead; };
    if (!vanishing.empty()) {
        // The file goes between the listing and its inspection.
        options.search = [vanishing](const registration::SearchCriteria& criteria, std::stop_token stop,
                                     const auto& onProgress) {
            auto files = registration::FileSystemSearcher(registration::alwaysNotCompressed)
                             .search(criteria, std::move(stop), onProgress);
            // Has to follow the search: removed earlier, the file would not be among the
            // candidates and no inspection would meet its absence.
            std::filesystem::remove(vanishing);
            return files;
        };
    }
    FolderLoad folderLoad(state, cache, options);
    std::optional<FolderLoad::Outcome> outcome;
    folderLoad.start(FolderItem{itemID, "Docs", registration::SecurityScopedBookmark::encode(root), subfolders},
                     nullptr, {}, [&](FolderLoad::Outcome value) { outcome = value; });
    QElapsedTimer waited;
    waited.start();
    // Processes events in slices of up to 10 ms until the callback sets `outcome`. The 60-second
    // cap turns a load that never reports into a failed expectation instead of a hang.
    while (!outcome && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(outcome.has_value());
    return {state.folderChildren().at(itemID), outcome.value_or(FolderLoad::Outcome::failed)};
}

std::vector<std::string> urls(const DisplayRows& rows) {
    std::vector<std::string> result;
    for (const DisplayRow& row : rows) {
        result.emplace_back(row.url());
    }
    return result;
}

TEST(FolderLoadVolumeTest, AFolderOnTheVolumeIsListedAndInspected) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const std::filesystem::path root = volume.path() / "Docs";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(root / "Tool.app");
    write(root / "packed.txt", 60'000);
    (void)compression::FileCompressor().compress(root / "packed.txt");
    write(root / "plain.txt", 60'000);
    write(root / "small.txt", 10);
    write(root / "linked.txt", 60'000);
    // Both names now share one inode with a link count of 2, which is what sets linked.txt apart
    // from plain.txt, whose size and text are the same.
    std::filesystem::create_hard_link(root / "linked.txt", root / "linked-too.txt");
    write(root / "recorded.bin", 60'000);
    write(root / ".hidden", 60'000);
    write(root / "Tool.app" / "inside.txt", 60'000);
    write(root / "sub" / "deep.txt", 60'000);
    // The byte 0xFF is not valid UTF-8, so this name checks that paths pass through rows and cache
    // keys as raw bytes.
    write(root / "\xFFname.txt", 60'000);
    write(root / "marked.txt.slimtmp", 60'000);
    const std::string marker = "1";
    ASSERT_EQ(platform::setxattr((root / "marked.txt.slimtmp").c_str(), compression::kSlimtmpMarkerXattr, marker.data(),
                                 marker.size(), 0, 0),
              0);
    write(root / "unmarked.txt.slimtmp", 60'000);
    write(root / "vanish.txt", 60'000);

    ScanState state;
    state.setIncompressiblePaths(
        std::make_shared<const IncompressiblePaths>(IncompressiblePaths{(root / "recorded.bin").native()}));
    FileStatusCache cache;

    // The work file changed 10 minutes ago (by the sweep's clock): kept.
    const Loaded shallow = load(state, cache, root, false, std::chrono::minutes(10), root / "vanish.txt");
    EXPECT_EQ(shallow.outcome, FolderLoad::Outcome::completed);
    registration::SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.excludeHidden = true;
    std::vector<std::string> expected;
    for (const auto& file : registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria)) {
        expected.push_back(file.location);
    }
    // The direct listing runs after the load, when vanish.txt is already deleted, so it is added
    // by hand; the rows still hold it because the load had listed it. Appending breaks the order,
    // so both lists are sorted before the comparison.
    expected.push_back((root / "vanish.txt").native());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = urls(*shallow.rows);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), (root / "marked.txt.slimtmp").native()), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), (root / "sub" / "deep.txt").native()), 0);

    // Gives nullopt for an entry that is not loaded, so a missing result fails the comparison
    // instead of reaching into absent info.
    const auto kindOf = [&](const std::filesystem::path& path) -> std::optional<Kind> {
        const FileStatusEntry& entry = cache.entry(key(path));
        if (!entry.isLoaded()) {
            return std::nullopt;
        }
        return entry.loadedInfo()->status.kind;
    };
    EXPECT_EQ(kindOf(root / "packed.txt"), Kind::compressed);
    EXPECT_EQ(kindOf(root / "plain.txt"), Kind::uncompressed);
    EXPECT_EQ(kindOf(root / "small.txt"), Kind::incompressible);
    EXPECT_EQ(kindOf(root / "linked.txt"), Kind::incompressible);
    EXPECT_EQ(kindOf(root / "recorded.bin"), Kind::incompressible);
    EXPECT_EQ(kindOf(root / "\xFFname.txt"), Kind::uncompressed);
    EXPECT_EQ(cache.entry(key(root / "vanish.txt")), FileStatusEntry::notFound());
    for (const DisplayRow& row : *shallow.rows) {
        if (row.url() == (root / "plain.txt").native()) {
            EXPECT_EQ(row.logicalSize(), 60'000U);
            EXPECT_TRUE(row.mtime().has_value());
            EXPECT_EQ(row.displayName(), "plain.txt");
        }
    }

    // Two hours later the marked work file goes; the unmarked one stays.
    const Loaded deep = load(state, cache, root, true, std::chrono::hours(2));
    const std::vector<std::string> all = urls(*deep.rows);
    EXPECT_FALSE(std::filesystem::exists(root / "marked.txt.slimtmp"));
    EXPECT_EQ(std::count(all.begin(), all.end(), (root / "marked.txt.slimtmp").native()), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), (root / "unmarked.txt.slimtmp").native()), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), (root / "sub" / "deep.txt").native()), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), (root / "Tool.app" / "inside.txt").native()), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), (root / ".hidden").native()), 0);
    // The rows keep the listing's order.
    std::vector<std::string> searched;
    criteria.recursive = true;
    for (const auto& file : registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria)) {
        searched.push_back(file.location);
    }
    // Neither side is sorted here, unlike in the shallow comparison, so a row out of place fails
    // the test as well.
    EXPECT_EQ(all, searched);
}

}  // namespace
}  // namespace tolvane::scanning
