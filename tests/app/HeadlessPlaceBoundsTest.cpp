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
#include "support/MountedVolume.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

using namespace tolvane;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

std::string textOf(std::size_t lines, int seed) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i * 7 + seed) + " of a text that compresses well, again and again\n";
    }
    return text;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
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
    return {S_ISREG(status.mode) ? readAll(path) : std::string(), status.ino, status.mtime, status.flags};
}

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

struct Counts {
    long candidates = -1;
    long succeeded = -1;
    long failed = -1;
    long alreadyDone = -1;
};

Counts countsOf(const std::string& output) {
    static const std::regex line("走査 (\\d+) 件 / 成功 (\\d+) / 失敗 (\\d+) / 既圧縮スキップ (\\d+)");
    std::smatch match;
    Counts counts;
    if (std::regex_search(output, match, line)) {
        counts = {std::stol(match[1]), std::stol(match[2]), std::stol(match[3]), std::stol(match[4])};
    }
    return counts;
}

class ThrowingTransport final : public gate::StatusTransport {
public:
    gate::StatusResponse data(const gate::StatusRequest&, std::stop_token) override {
        throw gate::StatusTransportError("offline");
    }
};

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
        gate::SelfCheckRecordStore(defaults()).record({gate::SelfCheckOutcome::Passed{}}, key);
        out = std::tmpfile();
        err = std::tmpfile();
    }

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

    void registerPlace(const fs::path& path) {
        const auto decision = registration::RegistrationCoordinator().registerPlace(
            path, registration::ItemKind::folder, true, container->mainContext());
        ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(decision)) << path;
    }

    // One whole --auto-recompress run as the command runs it; the files
    // count as edited long ago.
    int run() {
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
                    return gate::SelfCheck(home / "SelfCheck", std::make_shared<compression::FileCompressor>(),
                                           [](const fs::path&) { return std::optional<std::int64_t>(1LL << 40); });
                },
                gate::AutoRecompressGate::headlessSelfCheckTimeLimit,
                gate::StatusListFetcher::cliTimeout,
                gate::LineWriter(),
            };
            return gate;
        };
        environment.output = gate::LineWriter(out, ::fileno(err));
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
    constexpr int kFolders = 4;
    constexpr int kFiles = 12;
    const fs::path place = m_volume->path() / "place";
    const fs::path outside = m_volume->path() / "outside";
    const auto name = [](int i) { return "d" + std::to_string(i); };
    const auto fileName = [](int k) { return "f" + std::to_string(k) + ".txt"; };
    for (int i = 0; i < kFolders; ++i) {
        fs::create_directories(place / name(i));
        fs::create_directories(outside / name(i));
        for (int k = 0; k < kFiles; ++k) {
            writeText(outside / name(i) / fileName(k), textOf(600, -i * 100 - k));
        }
    }
    registerPlace(place);
    std::map<fs::path, Seen> canaries;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
        canaries[entry.path()] = seen(entry.path());
    }
    canaries[outside] = seen(outside);

    // Swaps each folder of the place for a link to its namesake outside and
    // back, and a file of it for a link to its namesake, over and over.
    const auto swapper = [&](const std::atomic<bool>& stop, std::atomic<long>& swaps) {
        for (int round = 0; !stop.load(); ++round) {
            const int i = round % kFolders;
            const fs::path folder = place / name(i);
            const fs::path away = place / (".away-" + name(i));
            std::error_code error;
            fs::rename(folder, away, error);
            fs::create_directory_symlink(outside / name(i), folder, error);
            std::this_thread::yield();
            fs::remove(folder, error);
            fs::rename(away, folder, error);
            const fs::path file = place / name(i) / fileName(round % kFiles);
            const fs::path fileAway = place / name(i) / (".away-" + fileName(round % kFiles));
            fs::rename(file, fileAway, error);
            fs::create_symlink(outside / name(i) / fileName(round % kFiles), file, error);
            std::this_thread::yield();
            fs::remove(file, error);
            fs::rename(fileAway, file, error);
            swaps += 2;
        }
    };

    long swapsInAll = 0;
    long skippedInAll = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kFolders; ++i) {
            for (int k = 0; k < kFiles; ++k) {
                fs::remove(place / name(i) / fileName(k));
                writeText(place / name(i) / fileName(k), textOf(600, round * 1000 + i * 100 + k));
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        support::clearLogEntries();
        std::thread swapping([&] { swapper(stop, swaps); });
        const int status = run();
        stop = true;
        swapping.join();
        swapsInAll += swaps.load();

        EXPECT_EQ(status, 0) << stdoutText << stderrText;
        const Counts counts = countsOf(stdoutText);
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
        EXPECT_GT(counts.succeeded, 0) << stdoutText;
        skippedInAll += counts.alreadyDone;
        for (const auto& [path, before] : canaries) {
            EXPECT_EQ(seen(path), before) << path;
        }
    }
    EXPECT_GT(swapsInAll, 20);
    std::printf("swaps: %ld, files skipped: %ld\n", swapsInAll, skippedInAll);
}

TEST_F(HeadlessPlaceBounds, AFileWhoseWorkFilePathPassesTheLongestPathIsCompressed) {
    // The file's path on the backing directory is 4,090 bytes long; with
    // ".slimtmp" its work file's is longer than any path the kernel names.
    constexpr std::size_t kLength = 4090;
    const fs::path place = m_volume->path() / "deep";
    fs::create_directory(place);
    fs::path relative = "deep";
    int folder = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::size_t base = m_volume->backing().native().size() + 1;
    std::string fileName;
    for (;;) {
        const std::size_t used = base + relative.native().size() + 1;
        if (kLength - used <= 255) {
            fileName = std::string(kLength - used - 4, 'f') + ".txt";
            break;
        }
        const std::string part(std::min<std::size_t>(200, kLength - used - 100), 'd');
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        relative /= part;
    }
    const std::string content = textOf(2000, 7);
    const int file = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(folder);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    relative /= fileName;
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
    EXPECT_NE(status.flags & platform::UF_COMPRESSED, 0u);
    EXPECT_EQ(readAll(path), content);
}

}  // namespace
