// Writers of every kind racing the engine's replacements on a mounted volume:
// whatever a writer was told succeeded is in the file afterwards, whether
// the replacement went ahead or gave way.

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressor.h"
#include "support/MountedVolumeTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::compression {
namespace {

using Bytes = std::vector<std::byte>;

// The braces pick the iterator-range constructor, since a pointer cannot convert to a byte
// element; empty text gives an empty vector.
Bytes bytesOf(const std::string& text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return {data, data + text.size()};
}

// Takes `head` by value, so a writer can pass `r.start` and the round keeps its own copy
// unchanged.
Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool writeAll(int fd, const Bytes& bytes) {
    // A short write counts as a failure too: there is no retry for the rest, so success means one
    // call took every byte.
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Closes `fd`; the writer's work counts only if every step succeeded.
bool closeAfter(int fd, bool ok) {
    // `ok` is computed before the call, so the write precedes the close. Closing comes first in
    // the condition so that a failed write still releases the descriptor.
    return ::close(fd) == 0 && ok;
}

struct Round {
    std::filesystem::path file;
    Bytes start;     // the file's content before the round
    int early = -1;  // a descriptor opened before the run, for kinds that want one
    unsigned seed = 0;
};

// `write` is to be called once per round: the kinds that use `Round::early` close it, so a second
// call would find a dead descriptor.
struct WriterKind {
    const char* name;
    // Zero is also the value of O_RDONLY on Linux, so a kind cannot ask for a read-only early
    // descriptor.
    int earlyFlags;  // how the descriptor opened before the run is opened (0: none is)
    // Changes the file as a user would; returns the content the file must
    // have afterwards, or nothing when a call failed (nothing acknowledged).
    std::function<std::optional<Bytes>(const Round&)> write;
};

std::optional<Bytes> onlyIf(bool acknowledged, Bytes expected) {
    if (!acknowledged) {
        return std::nullopt;
    }
    return expected;
}

// The file's access and modification times as they are now, for a writer
// that puts them back afterwards (as touch -r, rsync --inplace -t and tag
// editors that keep dates do).
std::optional<std::array<timespec, 2>> timesOf(const std::filesystem::path& file) {
    // The timespec fields keep nanoseconds; whole seconds would leave a visible change in the
    // times once put back.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::array<timespec, 2>{st.st_atim, st.st_mtim};
}

// Content handed to `patched` must reach past this offset plus the patch: a 16-byte patch covers
// bytes 4000 to 4015.
constexpr off_t kPatchAt = 4'000;

// Needs a descriptor without O_APPEND, because Linux appends on such a descriptor and ignores the
// offset given to pwrite.
bool patchInPlace(int fd, const Bytes& patch) {
    return ::pwrite(fd, patch.data(), patch.size(), kPatchAt) == static_cast<ssize_t>(patch.size());
}

// Mirrors `patchInPlace` in memory. It overwrites and never grows the vector, so the expected size
// equals the starting size.
Bytes patched(Bytes content, const Bytes& patch) {
    std::copy(patch.begin(), patch.end(), content.begin() + kPatchAt);
    return content;
}

const std::vector<WriterKind>& writerKinds() {
    static const std::vector<WriterKind> kinds = {
        {"append one line", 0,
         [](const Round& r) {
             const Bytes line = bytesOf("appended " + std::to_string(r.seed) + "\n");
             // O_APPEND places the line at the end of whichever file the name leads to at open
             // time, so this works before or after a replacement.
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             return onlyIf(fd >= 0 && closeAfter(fd, writeAll(fd, line)), joined(r.start, line));
         }},
        {"open and write at an offset", 0,
         [](const Round& r) {
             const Bytes patch = bytesOf("#patched#");
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_CLOEXEC);
             const bool ok = fd >= 0 && closeAfter(fd, ::pwrite(fd, patch.data(), patch.size(), 1000) ==
                                                           static_cast<ssize_t>(patch.size()));
             Bytes expected = r.start;
             // The nine bytes land on 1000 to 1008 of the expected copy, matching the offset given
             // to pwrite.
             std::copy(patch.begin(), patch.end(), expected.begin() + 1000);
             return onlyIf(ok, expected);
         }},
        {"rewrite through O_TRUNC", 0,
         [](const Round& r) {
             // The added million keeps this seed away from the starting content's: round 0 starts
             // from seed 1 and rewrites from 1000001, so old content is not mistaken for new.
             const Bytes content = testing::textBytes(9'000, r.seed + 1'000'000);
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             return onlyIf(fd >= 0 && closeAfter(fd, writeAll(fd, content)), content);
         }},
        {"create or truncate and write", 0,
         [](const Round& r) {
             const Bytes content = testing::textBytes(7'000, r.seed + 2'000'000);
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             return onlyIf(fd >= 0 && closeAfter(fd, writeAll(fd, content)), content);
         }},
        {"truncate by name", 0,
         [](const Round& r) {
             // The system call looks the name up itself, so this kind changes the size without
             // ever holding a descriptor. The starting content must have at least 5000 bytes for
             // the expected prefix to exist.
             return onlyIf(::truncate(r.file.c_str(), 5'000) == 0, Bytes(r.start.begin(), r.start.begin() + 5'000));
         }},
        {"ftruncate through a new descriptor", 0,
         [](const Round& r) {
             const int fd = ::open(r.file.c_str(), O_RDWR | O_CLOEXEC);
             return onlyIf(fd >= 0 && closeAfter(fd, ::ftruncate(fd, 6'000) == 0),
                           Bytes(r.start.begin(), r.start.begin() + 6'000));
         }},
        {"write through a descriptor opened before the run", O_WRONLY | O_APPEND,
         [](const Round& r) {
             const Bytes line = bytesOf("late line\n");
             // The descriptor stays tied to the file it was opened on, not to the name. If the
             // name has come to lead to another file, the line is missing when the round reads
             // back by name.
             return onlyIf(closeAfter(r.early, writeAll(r.early, line)), joined(r.start, line));
         }},
        {"remove, create anew and write", 0,
         [](const Round& r) {
             const Bytes content = testing::textBytes(8'000, r.seed + 3'000'000);
             if (::unlink(r.file.c_str()) != 0) {
                 return std::optional<Bytes>();
             }
             // O_EXCL makes the open fail if something has taken the name again since the unlink;
             // the round then counts as unacknowledged.
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             return onlyIf(fd >= 0 && closeAfter(fd, writeAll(fd, content)), content);
         }},
        {"rename a new file over it", 0,
         [](const Round& r) {
             const Bytes content = testing::textBytes(8'000, r.seed + 4'000'000);
             // The new file is written in full beside the old one, so the rename stays within one
             // directory and swaps complete content in a single step.
             const std::filesystem::path saved = r.file.string() + ".new";
             testing::writeFile(saved, content);
             return onlyIf(::rename(saved.c_str(), r.file.c_str()) == 0, content);
         }},
        {"append through a second link", 0,
         [](const Round& r) {
             const Bytes line = bytesOf("linked line\n");
             const std::filesystem::path other = r.file.string() + ".link";
             if (::link(r.file.c_str(), other.c_str()) != 0) {
                 return std::optional<Bytes>();
             }
             const int fd = ::open(other.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             const bool ok = fd >= 0 && closeAfter(fd, writeAll(fd, line));
             // The unlink stands before `ok` so that the second name goes away even when the
             // append failed. Both names lead to one file, so the line must show under the first.
             return onlyIf(::unlink(other.c_str()) == 0 && ok, joined(r.start, line));
         }},
        // The same size and modification time afterwards: only what the
        // volume itself counts tells the file changed.
        {"write in place, then put the times back by name", 0,
         [](const Round& r) {
             const Bytes patch = bytesOf("#in place, kept#");
             // Read before the write, which itself moves the modification time.
             const auto times = timesOf(r.file);
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_CLOEXEC);
             // The order matters: `times` is tested before it is dereferenced, and the times go
             // back only after the close. utimensat looks the name up afresh, so it may reach a
             // different file than the one just patched.
             const bool ok = times && fd >= 0 && closeAfter(fd, patchInPlace(fd, patch)) &&
                             ::utimensat(AT_FDCWD, r.file.c_str(), times->data(), 0) == 0;
             return onlyIf(ok, patched(r.start, patch));
         }},
        {"write in place and put the times back through one descriptor", 0,
         [](const Round& r) {
             const Bytes patch = bytesOf("#one descriptor#");
             const auto times = timesOf(r.file);
             const int fd = ::open(r.file.c_str(), O_RDWR | O_CLOEXEC);
             // Here futimens acts on the very file that was patched, whatever the name leads to by
             // then, and runs before the close that ends the descriptor's use.
             const bool ok =
                 times && fd >= 0 && closeAfter(fd, patchInPlace(fd, patch) && ::futimens(fd, times->data()) == 0);
             return onlyIf(ok, patched(r.start, patch));
         }},
        {"write in place through a descriptor opened before the run, then put the times back", O_RDWR,
         [](const Round& r) {
             const Bytes patch = bytesOf("#opened earlier#");
             // The times come from the name while the write goes through the older descriptor; the
             // two need not be the same file once a replacement has happened.
             const auto times = timesOf(r.file);
             const bool ok = times && closeAfter(r.early, patchInPlace(r.early, patch) &&
                                                              ::futimens(r.early, times->data()) == 0);
             return onlyIf(ok, patched(r.start, patch));
         }},
        {"append, then put the times back by name", 0,
         [](const Round& r) {
             const Bytes line = bytesOf("appended, dated back\n");
             const auto times = timesOf(r.file);
             const int fd = ::open(r.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             // Unlike the in-place kinds, this one leaves a larger size behind; only the
             // modification time looks untouched.
             const bool ok = times && fd >= 0 && closeAfter(fd, writeAll(fd, line)) &&
                             ::utimensat(AT_FDCWD, r.file.c_str(), times->data(), 0) == 0;
             return onlyIf(ok, joined(r.start, line));
         }},
        {"append through a descriptor opened before the run, then put the times back", O_WRONLY | O_APPEND,
         [](const Round& r) {
             const Bytes line = bytesOf("late line, dated back\n");
             const auto times = timesOf(r.file);
             const bool ok =
                 times && closeAfter(r.early, writeAll(r.early, line) && ::futimens(r.early, times->data()) == 0);
             return onlyIf(ok, joined(r.start, line));
         }},
    };
    return kinds;
}

// GoogleTest finds this through the parameter's namespace and prints the name in place of a dump
// of the object's bytes.
void PrintTo(const WriterKind& kind, std::ostream* out) {
    *out << kind.name;
}

class EngineWriterRaceTest : public testsupport::MountedVolumeTest, public ::testing::WithParamInterface<WriterKind> {};

// Each round starts the writer as the engine is about to replace the file,
// some moments later each time, so that over the rounds it lands before,
// within and after the replacement; every third round the replacement waits
// for the writer to be done, as a run that reads a large file would.
TEST_P(EngineWriterRaceTest, EveryAcknowledgedWriteSurvivesTheReplacement) {
    const WriterKind& kind = GetParam();
    constexpr int kRounds = 48;
    // The fixed seed gives every kind the same sequence of delays on each run, though thread
    // scheduling still varies.
    std::mt19937 random(7);
    int acknowledged = 0;
    int lost = 0;
    int replaced = 0;
    for (int i = 0; i < kRounds; ++i) {
        Round round;
        round.file = m_dir / ("race-" + std::to_string(i) + ".log");
        round.seed = static_cast<unsigned>(i + 1);
        round.start = testing::textBytes(16'000, round.seed);
        testing::writeFile(round.file, round.start);
        if (kind.earlyFlags != 0) {
            round.early = ::open(round.file.c_str(), kind.earlyFlags | O_CLOEXEC);
            ASSERT_GE(round.early, 0);
        }
        // Drawn at random from 0 to 1499 microseconds rather than growing with the round number.
        const auto delay = std::chrono::microseconds(random() % 1'500);
        std::optional<Bytes> expected;
        std::thread writer;
        bool started = false;
        const bool compressed =
            !testing::failureOf([&] {
                 // The callback only starts the writer and, in most rounds, returns at once,
                 // leaving the two to overlap. It must run at most once per call while the thread
                 // is unjoined, since assigning over a joinable std::thread ends the process.
                 return FileCompressor().compress(round.file, FileCompressor::streamingThresholdBytes, [&] {
                     started = true;
                     writer = std::thread([&] {
                         std::this_thread::sleep_for(delay);
                         expected = kind.write(round);
                     });
                     // Rounds 0, 3, 6 and so on: joining inside the callback puts the whole write
                     // before the callback returns, so these rounds do not depend on timing.
                     if (i % 3 == 0) {
                         writer.join();
                     }
                 });
             }).has_value();
        // The join must come before `expected` is read, as the thread writes it without a lock,
        // and before `round` goes out of scope. It also covers a run that failed after starting
        // the writer; a thread already joined in the callback is skipped.
        if (writer.joinable()) {
            writer.join();
        }
        if (!started) {
            // Running the writer here keeps the round meaningful and closes the early descriptor
            // for the kinds that have one.
            expected = kind.write(round);  // the run gave up before its replacement
        }
        replaced += compressed ? 1 : 0;
        // With nothing acknowledged there is no content to hold the file to, so the round counts
        // neither as acknowledged nor as lost.
        if (!expected) {
            continue;
        }
        ++acknowledged;
        // Compares the whole file, read by name after both sides have finished, so stale or extra
        // bytes fail as surely as missing ones. The failure is non-fatal, so later rounds still
        // run and add to the figures.
        if (testing::readFile(round.file) != *expected) {
            ++lost;
            ADD_FAILURE() << "round " << i << " lost what the writer was told it wrote (delay " << delay.count()
                          << " us, file " << (compressed ? "replaced" : "kept") << ")";
        }
        std::filesystem::remove(round.file);
    }
    std::printf("[ figures  ] %s: %d rounds, %d acknowledged, %d lost, %d replaced\n", kind.name, kRounds, acknowledged,
                lost, replaced);
    // A writer kind that never got through tests nothing.
    EXPECT_GT(acknowledged, kRounds / 2);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "append one line"
// becomes "appendoneline". Names must still differ once stripped, or registration fails.
std::string kindName(const ::testing::TestParamInfo<WriterKind>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += c;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(WriterKinds, EngineWriterRaceTest, ::testing::ValuesIn(writerKinds()), kindName);

}  // namespace
}  // namespace tolvane::compression
