// The --auto-recompress run keeps to its registered places on a volume
// started the way users start it (in the background): folders and files of
// a place swapped for links to folders outside it while the run goes on
// lead it nowhere, and a file deep enough that its work file's path passes
// the longest path the kernel names is compressed like any other.

#include "app/HeadlessAutoRecompressRunner.h"
#include "compression/FileCompressor.h"
#include "compression/PlaceRoot.h"
#include "compression/batch/CompressionBatchService.h"
#include "gate/CurlStatusTransport.h"
#include "gate/OsVersion.h"
#include "gate/StatusList.h"
#include "models/ModelContainer.h"
#include "registration/RegistrationCoordinator.h"
#include "support/LinkSwapRace.h"
#include "support/MountedVolume.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

using namespace tolvane;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testsupport::compressibleText;
using testsupport::LinkSwapTree;

namespace {

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The runner writes to these temporary files, and this takes what one run left there and empties
// them. Rewinding before the cut matters: the next run would otherwise write at the old offset and
// leave a gap of zero bytes in front.
std::string readStream(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, n);
    }
    std::rewind(file);
    (void)::ftruncate(::fileno(file), 0);
    return text;
}

// The -1 defaults stand for "no summary line found". They fail the checks by themselves: -1 + -1
// is -2, which is not equal to the -1 candidates, and a place expected to give 0 candidates
// doesn't get it.
struct Counts {
    long candidates = -1;
    long succeeded = -1;
    long failed = -1;
    long alreadyDone = -1;
};

// Takes the first summary in the output. "走査 5 件 / 成功 3 / 失敗 0 / 既圧縮スキップ 1" gives {5, 3, 0, 1};
// the counts that follow on that line are not read.
Counts countsOf(const std::string& output) {
    static const std::regex line("走査 (\\d+) 件 / 成功 (\\d+) / 失敗 (\\d+) / 既圧縮スキップ (\\d+)");
    std::smatch match;
    Counts counts;
    if (std::regex_search(output, match, line)) {
        counts = {std::stol(match[1]), std::stol(match[2]), std::stol(match[3]), std::stol(match[4])};
    }
    return counts;
}

// Fails every request, so the runs depend on no network.
class ThrowingTransport final : public gate::StatusTransport {
public:
    gate::StatusResponse data(const gate::StatusRequest&, std::stop_token) override {
        throw gate::StatusTransportError("offline");
    }
};

// Each test gets its own mounted volume, with the settings and the store on it beside the places.
// A test registers places, calls run() and reads the status, stdoutText and stderrText of that
// run. The settings are shared through the file at defaultsFile, not through one object.
class HeadlessPlaceBounds : public testing::Test {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_FUSE();
        m_volume.emplace();
        home = m_volume->path() / "home";
        fs::create_directories(home);
        defaultsFile = home / "defaults.ini";
        container = models::makeModelContainer(home / "store.sqlite");
        defaults().setValue("statusCheckEnabled", false);
        // A pass recorded under the same key that the gate is given lets the run go on to the
        // places without a self-check.
        gate::SelfCheckRecordStore(defaults()).record({gate::SelfCheckOutcome::Passed{}}, key);
        out = std::tmpfile();
        err = std::tmpfile();
    }

    // Also runs when SetUp ended early, hence the null checks. The container goes before the
    // volume because its store file lies on that volume.
    void TearDown() override {
        container.reset();
        if (out != nullptr) {
            std::fclose(out);
        }
        if (err != nullptr) {
            std::fclose(err);
        }
        m_volume.reset();
    }

    [[nodiscard]] gate::UserDefaults defaults() const { return gate::UserDefaults::atPath(defaultsFile); }

    void registerPlace(const fs::path& path, registration::ItemKind kind = registration::ItemKind::folder) {
        const auto decision =
            registration::RegistrationCoordinator().registerPlace(path, kind, true, container->mainContext());
        // A fatal failure here leaves only this helper; the test that called it carries on.
        ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(decision)) << path;
    }

    // One whole --auto-recompress run as the command runs it; the files
    // count as edited long ago.
    int run() {
        // Starts from the default environment, so that all but the gate, the output and the clock
        // is what the command itself uses.
        app::HeadlessAutoRecompressRunner::Environment environment =
            app::HeadlessAutoRecompressRunner::defaultEnvironment();
        environment.makeGate = [this] {
            gate::AutoRecompressGate gate{
                gate::StatusListFetcher(transport, home / "status-fetched.json", defaults()),
                gate::StatusList::bundledData(),
                gate::SelfCheckRecordStore(defaults()),
                key,
                gate::runningOsVersion(),
                [this] {
                    // The probe reports 1 TiB free (1 << 40 bytes), so the self-check can't stop
                    // for want of space on the machine running the tests.
                    return gate::SelfCheck(home / "SelfCheck", std::make_shared<compression::FileCompressor>(),
                                           [](const fs::path&) { return std::optional<std::int64_t>(1LL << 40); });
                },
                gate::AutoRecompressGate::headlessSelfCheckTimeLimit,
                gate::StatusListFetcher::cliTimeout,
                gate::LineWriter(),
            };
            return gate;
        };
        // Standard output goes through the stream and standard error straight to the descriptor,
        // both ending up in the temporary files read below.
        environment.output = gate::LineWriter(out, ::fileno(err));
        // Two hours ahead makes files written a moment ago older than the grace for recently
        // modified files, which would otherwise keep them out of the run.
        environment.now = [] { return Clock::now() + std::chrono::hours(2); };
        app::HeadlessAutoRecompressRunner runner(*container, environment);
        const int status = runner.run();
        stdoutText = readStream(out);
        stderrText = readStream(err);
        return status;
    }

    std::optional<testsupport::MountedVolume> m_volume;
    fs::path home;
    fs::path defaultsFile;
    std::unique_ptr<models::ModelContainer> container;
    gate::SelfCheckKey key{"test-os", "1.0.0", "1"};
    std::shared_ptr<gate::StatusTransport> transport = std::make_shared<ThrowingTransport>();
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    std::string stdoutText;
    std::string stderrText;
};

TEST_F(HeadlessPlaceBounds, FoldersAndFilesSwappedForLinksToOutsideLeadTheRunNowhere) {
    // "outside" holds the files that the run must not reach; the swapper puts links to it in the
    // place of folders and files under "place".
    const LinkSwapTree tree{m_volume->path() / "place", m_volume->path() / "outside"};
    tree.make();
    registerPlace(tree.place);
    const auto canaries = tree.snapshotOutside();

    long swapsInAll = 0;
    long skippedInAll = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < LinkSwapTree::folders; ++i) {
            for (int k = 0; k < LinkSwapTree::files; ++k) {
                const fs::path file = tree.place / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k);
                // Removing the file first puts a fresh, uncompressed one under the name, so the
                // round has work to do again. The seed differs for each file and round: round 2,
                // folder 1, file 3 gives 2103.
                fs::remove(file);
                writeText(file, compressibleText(600, round * 1000 + i * 100 + k));
            }
        }
        // Cleared for each round, so that a failure message lists only the entries of that round.
        support::clearLogEntries();
        // Swapping begins once the files are written, goes on during the whole run and is stopped
        // before anything is checked.
        testsupport::LinkSwapper swapper(tree);
        const int status = run();
        swapsInAll += swapper.stop();

        EXPECT_EQ(status, 0) << stdoutText << stderrText;
        const Counts counts = countsOf(stdoutText);
        // The log is put together only when this check fails, since gtest evaluates the streamed
        // message just then.
        EXPECT_EQ(counts.failed, 0) << stdoutText << [] {
            std::string lines;
            for (const auto& entry : support::logEntries()) {
                lines += entry.message + "\n";
            }
            return lines;
        }();
        // Every file found is done or skipped for a reason; those reached
        // through a link are the skipped ones.
        EXPECT_EQ(counts.succeeded + counts.alreadyDone, counts.candidates) << stdoutText;
        // Without this, a run that skipped every file would pass the other checks.
        EXPECT_GT(counts.succeeded, 0) << stdoutText;
        skippedInAll += counts.alreadyDone;
        testsupport::expectUnchanged(canaries);
    }
    // Guards the test itself: with hardly any swaps over the three rounds, the checks above would
    // prove little.
    EXPECT_GT(swapsInAll, 20);
    std::printf("swaps: %ld, files skipped: %ld\n", swapsInAll, skippedInAll);
}

TEST_F(HeadlessPlaceBounds, APlaceSwappedForALinkOrAnotherFolderIsMissingAndNothingOutsideIsTouched) {
    using registration::ItemKind;
    struct Case {
        const char* name;
        ItemKind kind;
        const char* registered;  // beneath the place
        bool withLink;           // else another folder with files of its own
    };
    const Case cases[] = {
        {"a folder swapped for a link to outside", ItemKind::folder, "", true},
        {"a folder swapped for another folder", ItemKind::folder, "", false},
        {"a file whose folder was swapped for a link to outside", ItemKind::file, "d0/f0.txt", true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and store, so that the items of an earlier case don't
        // count and the output names exactly one registered item.
        const fs::path top = m_volume->path() / ("case" + std::to_string(number++));
        const LinkSwapTree tree{top / "place", top / "outside"};
        tree.make();
        for (int i = 0; i < LinkSwapTree::folders; ++i) {
            for (int k = 0; k < LinkSwapTree::files; ++k) {
                writeText(tree.place / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k),
                          compressibleText(600, i * 100 + k));
            }
        }
        // Replaces the container from SetUp; run() uses whichever one the fixture holds at the
        // time.
        container = models::makeModelContainer(top / "store.sqlite");
        registerPlace(tree.place / c.registered, c.kind);

        // The place moves away and something else takes its name.
        fs::rename(tree.place, top / "place.real");
        if (c.withLink) {
            fs::create_directory_symlink(tree.outside, tree.place);
        } else {
            // A real folder with files under the registered name. Going by the name alone would
            // find candidates here.
            fs::copy(tree.outside, tree.place, fs::copy_options::recursive);
        }
        // The snapshots come after the swap and before the run, and cover the outside folder, the
        // original under its new name and whatever now answers to the old name. Passing the same
        // path twice makes snapshotOutside read that tree.
        const auto outside = tree.snapshotOutside();
        const auto moved = LinkSwapTree{top / "place.real", top / "place.real"}.snapshotOutside();
        const auto standIn = LinkSwapTree{tree.place, tree.place}.snapshotOutside();
        support::clearLogEntries();

        // A place that is gone is no failure, so the status stays 0.
        EXPECT_EQ(run(), 0) << stdoutText << stderrText;
        // Reported as a place that is gone: walked, logged, nothing done.
        EXPECT_NE(stdoutText.find("登録項目 1 件を走査します"), std::string::npos) << stdoutText;
        const Counts counts = countsOf(stdoutText);
        EXPECT_EQ(counts.candidates, 0) << stdoutText;
        EXPECT_EQ(counts.succeeded, 0) << stdoutText;
        long resolveFailures = 0;
        for (const auto& entry : support::logEntries()) {
            resolveFailures += entry.message == "bookmark resolve failed for <private>" ? 1 : 0;
        }
        EXPECT_EQ(resolveFailures, 1);
        testsupport::expectUnchanged(outside);
        testsupport::expectUnchanged(moved);
        testsupport::expectUnchanged(standIn);
    }
}

TEST_F(HeadlessPlaceBounds, ARegisteredFileRewrittenByItsCompressionIsStillThePlace) {
    // Compression replaces the file with a new one under its name.
    const fs::path file = m_volume->path() / "notes.txt";
    writeText(file, compressibleText(600, 3));
    registerPlace(file, registration::ItemKind::file);
    // The second round is the real check: the item still leads to one candidate, now already
    // compressed, although the file registered at first has been replaced.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run(), 0) << stdoutText << stderrText;
        const Counts counts = countsOf(stdoutText);
        EXPECT_EQ(counts.candidates, 1) << stdoutText;
        EXPECT_EQ(counts.succeeded, round == 0 ? 1 : 0) << stdoutText;
        EXPECT_EQ(counts.alreadyDone, round == 0 ? 0 : 1) << stdoutText;
    }
}

TEST_F(HeadlessPlaceBounds, AFileWhoseWorkFilePathPassesTheLongestPathIsCompressed) {
    // The file's path on the backing directory is 4,090 bytes long; with
    // ".slimtmp" its work file's is longer than any path the kernel names.
    constexpr std::size_t kLength = 4090;
    const fs::path place = m_volume->path() / "deep";
    fs::create_directory(place);
    fs::path relative = "deep";
    // The tree is built one folder at a time relative to an open descriptor, which keeps each
    // call's path short however deep it goes.
    int folder = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The length of the backing path and the slash after it, since the target length is measured
    // there and not on the mount.
    const std::size_t base = m_volume->backing().native().size() + 1;
    std::string fileName;
    for (;;) {
        // Bytes taken up before the next name, its slash included. What is left of kLength is the
        // room for further names.
        const std::size_t used = base + relative.native().size() + 1;
        // A file name holds at most 255 bytes. Once the rest fits in one name, the file takes all
        // of it, with 4 bytes for ".txt".
        if (kLength - used <= 255) {
            fileName = std::string(kLength - used - 4, 'f') + ".txt";
            break;
        }
        // Keeping 100 bytes back leaves enough for the file. With 256 bytes left, the folder gets
        // 156 and its slash 1, so 99 remain: 95 letters and ".txt".
        const std::string part(std::min<std::size_t>(200, kLength - used - 100), 'd');
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        relative /= part;
    }
    const std::string content = compressibleText(2000, 7);
    const int file = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(folder);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    relative /= fileName;
    // Confirms the arithmetic above before the run, as a shorter path would pass without testing
    // the limit.
    ASSERT_EQ((m_volume->backing() / relative).native().size(), kLength);
    registerPlace(place);

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(), 0) << stdoutText << stderrText;
        const Counts counts = countsOf(stdoutText);
        EXPECT_EQ(counts.candidates, 1) << stdoutText;
        // Compressed on the first run; the next finds it done.
        EXPECT_EQ(counts.succeeded, round == 0 ? 1 : 0) << stdoutText;
        EXPECT_EQ(counts.alreadyDone, round == 0 ? 0 : 1) << stdoutText;
    }
    const fs::path path = m_volume->path() / relative;
    platform::FileStatus status;
    ASSERT_EQ(platform::lstat(path.c_str(), &status), 0);
    // The flag shows that the file is stored compressed, and the read that follows shows that the
    // volume still gives back the original bytes.
    EXPECT_NE(status.flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(readAll(path), content);
}

}  // namespace
