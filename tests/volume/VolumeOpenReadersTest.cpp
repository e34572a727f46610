// Descriptors open on a compressed file show the file as it is now: what
// another program writes, appends, cuts off or adds reaches every reader at
// once, through read, pread, a mapping and a following tail, as on any local
// file system.

#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "support/MountedVolumeTest.h"
#include "support/ScratchDirectory.h"
#include "volume/VolumeTestUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
using tolvane::testsupport::ScratchDirectory;
namespace fs = std::filesystem;

// What another program does to the file, as a logger, an editor saving in
// place or a truncating tool would.
enum class Change { WriteWriteOnly, WriteReadWrite, Append, Truncate, Extend, Rewrite };

struct ChangeCase {
    Change change;
    const char* name;
};

constexpr ChangeCase kChanges[] = {
    {Change::WriteWriteOnly, "write in place (write-only)"},
    {Change::WriteReadWrite, "write in place (read-write)"},
    {Change::Append, "append"},
    {Change::Truncate, "truncate"},
    {Change::Extend, "extend"},
    {Change::Rewrite, "rewrite from empty"},
};

// Applies `change` to `file` (of `size` bytes), then appends a last line,
// which a following reader waits for; false on any failure.
bool applyChange(Change change, const fs::path& file, std::size_t size) {
    // No allocation here: the process is a fork of the test's.
    const auto put = [&](int flags, std::string_view bytes, off_t at) {
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return false;
        const ssize_t n = at < 0 ? ::write(fd, bytes.data(), bytes.size()) : ::pwrite(fd, bytes.data(), bytes.size(), at);
        return ::close(fd) == 0 && n == static_cast<ssize_t>(bytes.size());
    };
    const auto cut = [&](off_t length) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool done = ::ftruncate(fd, length) == 0;
        return ::close(fd) == 0 && done;
    };
    bool done = false;
    switch (change) {
    case Change::WriteWriteOnly:
        done = put(O_WRONLY, "<written in place>", static_cast<off_t>(size / 2));
        break;
    case Change::WriteReadWrite:
        done = put(O_RDWR, "<written in place>", static_cast<off_t>(size / 3));
        break;
    case Change::Append:
        done = put(O_WRONLY | O_APPEND, "appended line\n", -1);
        break;
    case Change::Truncate:
        done = cut(100);
        break;
    case Change::Extend:
        done = cut(static_cast<off_t>(size + 5000));
        break;
    case Change::Rewrite:
        done = put(O_WRONLY | O_TRUNC, "rewritten\n", -1);
        break;
    }
    return done && put(O_WRONLY | O_APPEND, "END\n", -1);
}

std::string readToEnd(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string preadAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()));
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Long texts compared without printing them whole.
::testing::AssertionResult sameText(const std::string& got, const std::string& wanted) {
    if (got == wanted)
        return ::testing::AssertionSuccess();
    const auto differ = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    return ::testing::AssertionFailure() << got.size() << " bytes where " << wanted.size()
                                         << " were expected, first different at "
                                         << (differ.first - got.begin());
}

off_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A `tail` process following a file from its first byte, its output in a
// file; stopped and reaped with the object.
class Tail {
public:
    Tail(const std::string& follow, const fs::path& file, const fs::path& output) : m_output(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string c = "-c", from = "+1", path = file.string(), mode = follow;
        std::string program = "tail";
        char* argv[] = {program.data(), c.data(), from.data(), mode.data(), path.data(), nullptr};
        if (posix_spawnp(&m_pid, "tail", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tail() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Tail(const Tail&) = delete;
    Tail& operator=(const Tail&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] std::string output() const { return readFile(m_output); }

private:
    pid_t m_pid = -1;
    fs::path m_output;
};

// Waits until every tail has printed what it is expected to (or more), up
// to a hang guard of about 30 s.
void waitForTails(const std::vector<std::pair<const Tail*, std::string>>& expected) {
    for (int round = 0; round < 3000; ++round) {
        const bool all = std::all_of(expected.begin(), expected.end(),
                                     [](const auto& e) { return e.first->output().size() >= e.second.size(); });
        if (all)
            return;
        ::usleep(10000);
    }
}

// A compressed file on the volume and the readers opened on it before
// another program changes it, with a plain file beside the volume that gets
// the same change.
struct Watched {
    std::string label;
    Change change;
    fs::path file;
    fs::path plain;
    std::string original;
    int reader = -1;   // read(2) from where it stopped
    int preader = -1;  // pread(2) from the start
    int mapped = -1;
    const char* map = nullptr;
    std::unique_ptr<Tail> follower;  // tail -f
    std::unique_ptr<Tail> byName;    // tail -F

    Watched() = default;
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        if (map != nullptr)
            ::munmap(const_cast<char*>(map), original.size());
        for (const int fd : {reader, preader, mapped}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

class VolumeOpenReaders : public MountedVolumeTest {};

TEST_F(VolumeOpenReaders, EveryReaderSeesEveryChangeAnotherProgramMakes) {
    ScratchDirectory scratch;
    struct Form {
        const char* name;
        std::string content;
        bool inFork;
    };
    const Form forms[] = {
        {"inline", patternText(12000, 21), false},
        {"fork", patternText(3 * 65536 + 1234, 22), true},
    };
    std::vector<std::unique_ptr<Watched>> watched;
    int index = 0;
    for (const Form& form : forms) {
        const std::string fork =
            form.inFork ? asString(tolvane::codec::DecmpfsResourceFork::encodeLZFSE(asBytes(form.content))) : "";
        const std::string attribute =
            form.inFork ? decmpfsHeader(kLzfseRsrc, form.content.size())
                        : asString(tolvane::codec::DecmpfsInline::encodeLZFSE(asBytes(form.content)));
        for (const ChangeCase& c : kChanges) {
            auto w = std::make_unique<Watched>();
            w->label = std::string(form.name) + ", " + c.name;
            w->change = c.change;
            w->file = m_dir / ("f" + std::to_string(index));
            w->plain = scratch / ("f" + std::to_string(index++));
            w->original = form.content;
            writeFile(w->file, "");
            compress(w->file, attribute, form.inFork ? &fork : nullptr);
            writeFile(w->plain, form.content);
            ASSERT_TRUE(sameText(readFile(w->file), form.content)) << w->label;

            w->reader = ::open(w->file.c_str(), O_RDONLY | O_CLOEXEC);
            w->preader = ::open(w->file.c_str(), O_RDONLY | O_CLOEXEC);
            w->mapped = ::open(w->file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_TRUE(w->reader >= 0 && w->preader >= 0 && w->mapped >= 0) << w->label;
            EXPECT_TRUE(sameText(readToEnd(w->reader), form.content)) << w->label;
            EXPECT_TRUE(sameText(preadAll(w->preader), form.content)) << w->label;
            void* map = ::mmap(nullptr, form.content.size(), PROT_READ, MAP_SHARED, w->mapped, 0);
            ASSERT_NE(map, MAP_FAILED) << w->label;
            w->map = static_cast<const char*>(map);
            EXPECT_TRUE(sameText(std::string(w->map, form.content.size()), form.content)) << w->label;
            w->follower = std::make_unique<Tail>("-f", w->file, scratch / ("tail-f" + std::to_string(index)));
            w->byName = std::make_unique<Tail>("-F", w->file, scratch / ("tail-F" + std::to_string(index)));
            ASSERT_TRUE(w->follower->started() && w->byName->started()) << "tail cannot be started";
            watched.push_back(std::move(w));
        }
    }
    // Each tail has read the whole file before anything changes.
    std::vector<std::pair<const Tail*, std::string>> started;
    for (const auto& w : watched) {
        started.emplace_back(w->follower.get(), w->original);
        started.emplace_back(w->byName.get(), w->original);
    }
    waitForTails(started);
    for (const auto& [tail, text] : started)
        ASSERT_TRUE(sameText(tail->output(), text)) << "tail before any change";

    // Another process makes every change, to the volume's file and to the
    // plain one alike.
    const pid_t writer = ::fork();
    if (writer == 0) {
        for (const auto& w : watched) {
            if (!applyChange(w->change, w->file, w->original.size()) ||
                !applyChange(w->change, w->plain, w->original.size()))
                ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A plain file followed by tail: what grew past the old end, or after a
    // cut (tail says the file was truncated) all of it again.
    std::vector<std::pair<const Tail*, std::string>> followed;
    for (const auto& w : watched) {
        const std::string now = readFile(w->plain);
        const std::string printed =
            w->original + (now.size() < w->original.size() ? now : now.substr(w->original.size()));
        followed.emplace_back(w->follower.get(), printed);
        followed.emplace_back(w->byName.get(), printed);
    }
    waitForTails(followed);

    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Watched& w = *watched[i];
        const std::string now = readFile(w.plain);
        const std::string& label = w.label;
        EXPECT_TRUE(sameText(readFile(w.file), now)) << label << ": a new reader";
        const std::string rest = now.size() > w.original.size() ? now.substr(w.original.size()) : std::string();
        EXPECT_TRUE(sameText(readToEnd(w.reader), rest)) << label << ": read on from the old end";
        ASSERT_EQ(::lseek(w.reader, 0, SEEK_SET), 0) << label;
        EXPECT_TRUE(sameText(readToEnd(w.reader), now)) << label << ": read from the start";
        EXPECT_TRUE(sameText(preadAll(w.preader), now)) << label << ": pread";
        for (const int fd : {w.reader, w.preader, w.mapped})
            EXPECT_EQ(sizeOf(fd), static_cast<off_t>(now.size())) << label << ": fstat";
        // Pages past the new end are gone from a mapping (SIGBUS), as on a
        // plain file.
        const std::size_t visible = std::min(now.size(), w.original.size());
        EXPECT_TRUE(sameText(std::string(w.map, visible), now.substr(0, visible))) << label << ": mapping";
        EXPECT_TRUE(sameText(followed[2 * i].first->output(), followed[2 * i].second)) << label << ": tail -f";
        EXPECT_TRUE(sameText(followed[2 * i + 1].first->output(), followed[2 * i + 1].second)) << label << ": tail -F";
    }
}

}  // namespace
