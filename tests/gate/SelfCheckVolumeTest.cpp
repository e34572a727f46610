// The self-check's samples on a mounted decmpfs volume, with the real engine
// and with engines that break one promise each.

#include "compression/FileCompressor.h"
#include "gate/AutoRecompressGate.h"
#include "gate/StatusList.h"
#include "gate/SelfCheck.h"

#include "GateTestSupport.h"
#include "support/LoggedMessages.h"
#include "support/MountedVolumeTest.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace tolvane::gate {
namespace {

using namespace std::chrono_literals;
using compression::CompressionResult;
using compression::FileCompressionError;
using support::LogCategory;
using testsupport::loggedMessages;
using testsupport::ScratchDirectory;
using O = SelfCheckOutcome;

// The real engine, with one operation replaced.
class AlteredEngine final : public compression::FileCompressing {
public:
    using Hook = std::function<CompressionResult(const std::filesystem::path&, compression::FileCompressing& real)>;
    // The hook stands in for compress() and receives the real engine, so it can pass a call on,
    // change the file around it, or answer without it. Decompression goes straight to the real
    // engine.
    explicit AlteredEngine(Hook compressHook) : m_compressHook(std::move(compressHook)) {}

    CompressionResult compress(const std::filesystem::path& url) override { return m_compressHook(url, m_real); }
    CompressionResult decompress(const std::filesystem::path& url) override { return m_real.decompress(url); }

private:
    Hook m_compressHook;
    compression::FileCompressor m_real;
};

// Sample files are named after the raw value plus ".bin", such as inline8KiB.bin. This lets a hook
// misbehave for one sample and pass the others on.
bool isSample(const std::filesystem::path& url, SelfCheckSample sample) {
    return url.filename() == std::string(rawValue(sample)) + ".bin";
}

class SelfCheckVolumeTest : public testsupport::MountedVolumeTest {
protected:
    void SetUp() override {
        MountedVolumeTest::SetUp();
        // Cleared after the base class has set up the volume, so messages logged on the way do not
        // count in the tests.
        support::clearLogEntries();
    }

    std::filesystem::path workDirectory() const { return m_volume->path() / "Tolvane" / "SelfCheck"; }
    // Builds a self-check that works on the mounted volume and measures its real free space, with
    // only the compress step under the test's control.
    SelfCheck check(AlteredEngine::Hook hook) const {
        return SelfCheck(workDirectory(), std::make_shared<AlteredEngine>(std::move(hook)),
                         &SelfCheck::volumeAvailableCapacity);
    }
};

// XDG_DATA_HOME pointed inside the volume for one test.
class DataHomeOnVolume {
public:
    explicit DataHomeOnVolume(const std::filesystem::path& home) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            // Copied into a string, because the pointer from getenv may not survive the setenv
            // below.
            m_previous = old;
        }
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    // An unset variable and an empty one are kept apart: without a saved value the variable is
    // removed, not set to empty. The environment is shared by the whole process, so later tests
    // depend on this.
    ~DataHomeOnVolume() {
        if (m_previous) {
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    // A copy would restore the variable a second time, possibly while another object still needs
    // its own value.
    DataHomeOnVolume(const DataHomeOnVolume&) = delete;
    DataHomeOnVolume& operator=(const DataHomeOnVolume&) = delete;

private:
    std::optional<std::string> m_previous;
};

TEST_F(SelfCheckVolumeTest, DefaultSelfCheckPassesOnADecmpfsVolume) {
    // Has to exist before makeDefault() is called, since the default work directory is derived
    // from the variable.
    const DataHomeOnVolume home(m_volume->path() / "share");
    const SelfCheck selfCheck = SelfCheck::makeDefault();
    ASSERT_EQ(selfCheck.workDirectory(), m_volume->path() / "share" / "Tolvane" / "SelfCheck");
    // A leftover of an interrupted run does not matter.
    std::filesystem::create_directories(selfCheck.workDirectory() / "old");
    std::ofstream(selfCheck.workDirectory() / "old" / "streaming.bin") << "half written";

    EXPECT_EQ(selfCheck.run(120s), O{O::Passed{}});
    EXPECT_FALSE(std::filesystem::exists(selfCheck.workDirectory()));
    const std::vector<std::string> lines = loggedMessages(LogCategory::selfcheck);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("self-check finished: passed in ")) << lines[0];
}

TEST_F(SelfCheckVolumeTest, CancelledDuringTheSecondSampleEndsOnceItPassed) {
    std::stop_source stop;
    std::vector<std::string> compressed;
    // The stop is requested in the middle of the second sample, and the real engine still does its
    // work, so that sample can finish. The list of names then proves that no third sample was
    // begun. The hook holds references to stop and compressed, which are therefore declared before
    // it.
    const SelfCheck selfCheck = check([&](const std::filesystem::path& url, compression::FileCompressing& real) {
        compressed.push_back(url.filename());
        if (isSample(url, SelfCheckSample::resourceFork1MiB)) {
            stop.request_stop();
        }
        return real.compress(url);
    });
    EXPECT_EQ(selfCheck.run(120s, stop.get_token()), O{O::Cancelled{}});
    EXPECT_EQ(compressed, (std::vector<std::string>{"inline8KiB.bin", "resourceFork1MiB.bin"}));
    EXPECT_FALSE(std::filesystem::exists(workDirectory()));
}

TEST_F(SelfCheckVolumeTest, EngineThatLosesTheCreationTime) {
    const SelfCheck selfCheck = check([](const std::filesystem::path& url, compression::FileCompressing& real) {
        // Compresses properly first and changes the time afterwards, so the creation time is the
        // one thing wrong. The run has to stop at this, the first sample, and name the lost
        // attribute.
        CompressionResult result = real.compress(url);
        const timespec elsewhen{1600000000, 0};
        EXPECT_EQ(platform::setCreationTime(url.c_str(), elsewhen, false), 0);
        return result;
    });
    EXPECT_EQ(
        selfCheck.run(120s),
        (O{O::Failed{{SelfCheckSample::inline8KiB, SelfCheckStep::metadataPreserved, "not preserved: birthtime"}}}));
    EXPECT_FALSE(std::filesystem::exists(workDirectory()));
}

TEST_F(SelfCheckVolumeTest, EngineThatCompressesTheIncompressibleSample) {
    const SelfCheck selfCheck = check([](const std::filesystem::path& url, compression::FileCompressing& real) {
        if (isSample(url, SelfCheckSample::incompressible256KiB)) {
            // Reports success without touching the file, with both sizes at 256 * 1024 = 262144. A
            // normal return is already the failure here, as the engine is expected to refuse this
            // sample by throwing.
            return CompressionResult{url, 262144, 262144, codec::CompressionType::lzfseRsrc};
        }
        return real.compress(url);
    });
    EXPECT_EQ(selfCheck.run(120s),
              (O{O::Failed{{SelfCheckSample::incompressible256KiB, SelfCheckStep::incompressibleRejected,
                            "incompressible data was compressed"}}}));
}

TEST_F(SelfCheckVolumeTest, EngineThatReplacesTheFileAndThenRefuses) {
    const SelfCheck selfCheck = check([](const std::filesystem::path& url, compression::FileCompressing& real) {
        if (isSample(url, SelfCheckSample::incompressible256KiB)) {
            // Same bytes in a new file put in place of the sample.
            const std::filesystem::path copy = url.string() + ".copy";
            // Copy and rename leave the same bytes at the same path but under a new inode. The
            // exception that follows is the expected refusal, so the rejection step is satisfied
            // and only the comparison of the file before and after can notice the exchange.
            std::filesystem::copy_file(url, copy);
            std::filesystem::rename(copy, url);
            throw FileCompressionError(FileCompressionError::Kind::compressionDidNotReduceSize, url);
        }
        return real.compress(url);
    });
    const O outcome = selfCheck.run(120s);
    const SelfCheckFailure* failure = outcome.failure();
    ASSERT_TRUE(failure) << textForm(outcome);
    EXPECT_EQ(failure->sample, SelfCheckSample::incompressible256KiB);
    EXPECT_EQ(failure->step, SelfCheckStep::incompressibleUntouched);
    EXPECT_TRUE(failure->detail.starts_with("changed: inode")) << failure->detail;
    // The contents did not change, so the detail must not report a different checksum.
    EXPECT_EQ(failure->detail.find("SHA-256"), std::string::npos) << failure->detail;
}

TEST_F(SelfCheckVolumeTest, HeadlessFirstRunPassesAndIsRecorded) {
    const DataHomeOnVolume home(m_volume->path() / "share");
    const ScratchDirectory scratch;
    char* outBuffer = nullptr;
    std::size_t outSize = 0;
    // Collects the output in memory. The buffer and its size are reliable only after a flush or
    // close, so the stream is closed before they are read, and the buffer is freed by the test.
    std::FILE* out = ::open_memstream(&outBuffer, &outSize);
    const int err = ::open((scratch.path() / "stderr.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const UserDefaults defaults = UserDefaults::atPath(scratch.path() / "settings.ini");
    // With fetching switched off the gate goes on without a download, which produces the first of
    // the three expected lines.
    defaults.setValue(StatusListFetcher::enabledDefaultsKey, false);
    const SelfCheckKey key{"test-os", "1.0", "7"};
    // A clock that moves only when it is read, by 2 s each time. The result line shows 2 seconds,
    // so it is the difference of two readings in a row; another reading between them would make it
    // 4.
    support::ContinuousClock::time_point clock{};

    const AutoRecompressGate gate{
        StatusListFetcher(nullptr, scratch.path() / "status-fetched.json", defaults),
        StatusList::bundledData(),
        SelfCheckRecordStore(defaults),
        key,
        VersionNumber::fromOsVersion(6, 1, 0),
        &SelfCheck::makeDefault,
        120s,
        5s,
        LineWriter(out, err),
        [&clock] { return clock += 2s; },
    };
    // A pass gives an empty result. The gate calls the real default self-check, which finds its
    // directory on the volume through the variable set above.
    EXPECT_EQ(gate.evaluate(), std::nullopt);
    std::fclose(out);
    EXPECT_EQ(std::string(outBuffer, outSize),
              "[Brisma] 設定により、停止情報を確認していません\n"
              "[Brisma] 圧縮の動作確認を始めます（最大 120 秒）\n"
              "[Brisma] 動作確認の結果: 合格（2秒）\n");
    std::free(outBuffer);
    // The offset of the end is the file's size, so zero means nothing was written to the error
    // descriptor.
    EXPECT_EQ(::lseek(err, 0, SEEK_END), 0);
    ::close(err);
    // Asks a new store on the same settings, so the pass must have been recorded under the gate's
    // key and not just remembered by the gate.
    EXPECT_TRUE(SelfCheckRecordStore(defaults).hasPassed(key));
    EXPECT_TRUE(loggedMessages(LogCategory::cli).empty());
}

// Uses no volume fixture: the work directory lies in an ordinary scratch directory, where
// compression is expected to be unavailable. The self-check must report a failure at the first
// sample, not a pass, and still remove its directory.
TEST(SelfCheckOffVolumeTest, FailsWhereTheVolumeCannotCompress) {
    const ScratchDirectory directory;
    const SelfCheck selfCheck(directory.path() / "SelfCheck", std::make_shared<compression::FileCompressor>(),
                              &SelfCheck::volumeAvailableCapacity);
    const O outcome = selfCheck.run(120s);
    const SelfCheckFailure* failure = outcome.failure();
    ASSERT_TRUE(failure) << textForm(outcome);
    EXPECT_EQ(failure->sample, SelfCheckSample::inline8KiB) << textForm(outcome);
    // The volume cannot even hold the probe metadata (or, failing that, compress).
    EXPECT_TRUE(failure->step == SelfCheckStep::prepare || failure->step == SelfCheckStep::compress)
        << textForm(outcome);
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "SelfCheck"));
}

}  // namespace
}  // namespace tolvane::gate
