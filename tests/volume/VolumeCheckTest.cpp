// brisma-volume --check on backing directories filled through a mounted
// volume by the engine, then unmounted: a clean tree passes, and every copy
// or damage that leaves a file reading other than as it was stored is
// reported by path, without the check changing anything.

#include "compression/FileCompressor.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "support/ScratchDirectory.h"
#include "volume/ForkFile.h"
#include "volume/MetaRecord.h"
#include "volume/VolumeCheckRun.h"
#include "volume/VolumeTestUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using ::testing::HasSubstr;
using tolvane::testsupport::MountedVolume;
using tolvane::testsupport::MountedVolumeTest;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

constexpr const char* kRecordAttribute = "user.com.quillhart.tolvane.volume.record";
constexpr const char* kStoredDecmpfs = "com.apple.decmpfs";

// Everything the check must leave as it is: each entry's type, mode, size,
// modification time and attributes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    const auto add = [&](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        std::string names(65536, '\0');
        const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
        for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n); at += std::strlen(names.data() + at) + 1)
            line += " " + std::string(names.data() + at) + "=" + attributeOf(path, names.data() + at);
        out[fs::relative(path, root.parent_path()).string()] = line;
    };
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        add(entry.path());
    return out;
}

// `backing` mounted as users mount it (the program goes to the background),
// unmounted at the end of the scope.
class UserMount {
public:
    explicit UserMount(const fs::path& backing) : m_backing(backing), m_mountPoint(backing.string() + "-mnt") {
        fs::create_directories(m_mountPoint);
        m_mounted = std::system((quoted(MountedVolume::program()) + " " + quoted(m_backing) + " " +
                                 quoted(m_mountPoint) + " >/dev/null 2>&1")
                                    .c_str()) == 0;
    }
    ~UserMount() {
        if (m_mounted && std::system(("fusermount3 -u " + quoted(m_mountPoint)).c_str()) == 0)
            waitForRelease(m_backing);
        std::error_code ignored;
        fs::remove(m_mountPoint, ignored);
    }
    UserMount(const UserMount&) = delete;
    UserMount& operator=(const UserMount&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return m_mountPoint / name; }

private:
    fs::path m_backing;
    fs::path m_mountPoint;
    bool m_mounted = false;
};

class VolumeCheck : public MountedVolumeTest {
protected:
    void SetUp() override {
        MountedVolumeTest::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(m_dir / "docs" / "deep");
        writeFile(m_dir / "plain.txt", "plain content");
        writeFile(m_dir / "empty", "");
        // Inline compressed form (small files) and resource-fork form.
        for (int i = 0; i < 5; ++i) {
            compressed("docs/small-" + std::to_string(i) + ".txt", patternText(6000, 10 + i));
            compressed("docs/deep/large-" + std::to_string(i) + ".log", patternText(200000 + i * 70000, 20 + i));
        }
        // Files with a record that are not compressed: an attribute, a
        // resource fork of their own.
        ASSERT_EQ(pf::setxattr((m_dir / "docs").c_str(), "com.example.note", "d", 1, 0, 0), 0);
        writeFile(m_dir / "noted.txt", "noted");
        ASSERT_EQ(pf::setxattr((m_dir / "noted.txt").c_str(), "com.example.note", "n", 1, 0, 0), 0);
        const std::string fork = patternText(5000, 3);
        for (const char* name : {"forked.txt", "forked-2.txt"}) {
            writeFile(m_dir / name, name);
            ASSERT_EQ(pf::setxattr((m_dir / name).c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0), 0);
        }
        // A second name of a compressed file.
        fs::create_hard_link(m_dir / "docs" / "small-4.txt", m_dir / "docs" / "small-4.link");
    }

    void compressed(const std::string& name, const std::string& content) {
        writeFile(m_dir / name, content);
        (void)m_compressor.compress(m_dir / name);
        m_compressed.push_back(name);
        m_contents[name] = content;
    }

    [[nodiscard]] fs::path backing() const { return m_volume->backing(); }
    [[nodiscard]] std::string idOf(const std::string& name) const {
        return attributeOf(backing() / name, kIdAttribute);
    }
    [[nodiscard]] fs::path recordOf(const std::string& name) const {
        return backing() / ".brisma-volume" / "meta" / idOf(name);
    }
    [[nodiscard]] fs::path forkOf(const std::string& name) const {
        return backing() / ".brisma-volume" / "forks" / idOf(name);
    }

    tolvane::compression::FileCompressor m_compressor;
    std::vector<std::string> m_compressed;
    std::map<std::string, std::string> m_contents;
};

TEST_F(VolumeCheck, CleanTreePassesAndIsLeftAsItWas) {
    for (const std::string& name : m_compressed)
        ASSERT_EQ(readFile(m_dir / name), m_contents[name]) << name;
    unmountAsUser(*m_volume);
    const auto before = snapshot(backing());
    const CheckRun result = check(backing());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.findings.empty()) << result.output;
    EXPECT_THAT(result.summary, HasSubstr("no problems found"));
    EXPECT_THAT(result.summary, HasSubstr("7 forks read"));  // five compressed files' and two resource forks
    EXPECT_EQ(snapshot(backing()), before);
}

TEST_F(VolumeCheck, RefusesWhileAVolumeServesTheDirectory) {
    const CheckRun busy = check(backing());
    EXPECT_EQ(busy.status, 1);
    EXPECT_THAT(busy.output, HasSubstr("a volume serves"));
    EXPECT_TRUE(busy.findings.empty());
    // The mount itself shows no record: checking it would prove nothing.
    const CheckRun mounted = check(m_dir);
    EXPECT_EQ(mounted.status, 1);
    EXPECT_THAT(mounted.output, HasSubstr("lies in the mounted volume"));
    // A volume cannot start while a check reads.
    unmountAsUser(*m_volume);
    const int fd = ::open((backing() / ".brisma-volume" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_THROW(m_volume->restart(), std::runtime_error);
    ::close(fd);
}

TEST(VolumeCheckPlain, ADirectoryNeverServedPassesAndGetsNoPrivateFolder) {
    const tolvane::testsupport::ScratchDirectory root;
    fs::create_directories(root / "sub");
    writeFile(root / "sub" / "a.txt", "a");
    const CheckRun result = check(root.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(fs::exists(root / ".brisma-volume"));
}

// Copies of the backing directory as users make them: those that keep the
// attributes serve everything; those that keep only bytes lose the content
// of every compressed file (which then reads as empty, or fails), and each
// of those files is named.
TEST_F(VolumeCheck, CopiesThatKeepOnlyBytesAreReportedFileByFile) {
    unmountAsUser(*m_volume);
    struct Case {
        const char* how;
        std::string command;
        const char* expected;  // nullptr: clean
        int readError;         // what reading a compressed file of the mounted copy gives
        bool readsEmpty;
    };
    const fs::path copy = backing().parent_path() / "copy";
    const std::string from = quoted(backing());
    const std::string to = quoted(copy);
    const Case cases[] = {
        {"cp -a", "cp -a " + from + " " + to, nullptr, 0, false},
        {"rsync -aHAX", "rsync -aHAX " + from + "/ " + to + "/", nullptr, 0, false},
        {"tar --xattrs",
         "mkdir " + to + " && tar --xattrs --xattrs-include='*' -C " + from + " -cf - . | tar -xpf - " +
             "--xattrs --xattrs-include='*' -C " + to,
         nullptr, 0, false},
        {"cp -r", "cp -r " + from + " " + to, "empty and carries no record id", 0, true},
        {"rsync -a", "rsync -a " + from + "/ " + to + "/", "marked compressed but carries no record id", EIO, false},
        {"tar", "mkdir " + to + " && tar -C " + from + " -cf - . | tar -xpf - -C " + to,
         "marked compressed but carries no record id", EIO, false},
    };
    const std::string sample = "docs/deep/large-1.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(copy);
        ASSERT_EQ(std::system(c.command.c_str()), 0);
        {
            const UserMount mount(copy);
            ASSERT_TRUE(mount.mounted());
            EXPECT_EQ(readErrno(mount / sample), c.readError);
            if (c.readError == 0) {
                EXPECT_EQ(readFile(mount / sample), c.readsEmpty ? "" : m_contents[sample]);
            }
        }
        const CheckRun result = check(copy);
        if (c.expected == nullptr) {
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_TRUE(result.findings.empty()) << result.output;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        // The records are reported too; an empty file may have been a
        // compressed one, and is named as such.
        std::vector<std::string> reported;
        for (const auto& [path, problem] : result.findings) {
            if (path == "empty") {
                EXPECT_THAT(problem, HasSubstr("if it was compressed"));
            } else if (!path.starts_with(".brisma-volume/meta/")) {
                EXPECT_THAT(problem, HasSubstr(c.expected)) << path;
                reported.push_back(path);
            }
        }
        // Two names of one file (a copy that keeps hard links) are one finding.
        std::vector<std::string> expected = m_compressed;
        std::erase(expected, "docs/small-4.txt");
        const auto secondName =
            std::erase_if(reported, [](const std::string& p) { return p.starts_with("docs/small-4."); });
        EXPECT_GE(secondName, 1u);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(reported, expected) << result.output;
    }
    // The original was only read.
    EXPECT_EQ(check(backing()).status, 0);
}

// A restored backup of a directory where a compressed file had been copied
// behind the volume's back (both carry its id): the file at the place its
// record names keeps the content and the copy is reported, before the copy
// is first mounted and after, whichever of the two is looked up first.
TEST_F(VolumeCheck, InARestoredCopyTheRecordStaysWithTheFileAtItsPlace) {
    const std::string original = "docs/deep/large-3.log";
    const std::string copied = "docs/deep/large-3.copy";
    unmountAsUser(*m_volume);
    ASSERT_EQ(std::system(("cp -a " + quoted(backing() / original) + " " + quoted(backing() / copied)).c_str()), 0);
    const struct {
        const char* name;
        bool copyFirst;
    } orders[] = {{"the copy looked up first", true}, {"the original looked up first", false}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        const fs::path restored =
            backing().parent_path() / (order.copyFirst ? "restored-copy-first" : "restored-original-first");
        ASSERT_EQ(std::system(("cp -a " + quoted(backing()) + " " + quoted(restored)).c_str()), 0);
        for (const char* when : {"before the first mount", "after it"}) {
            SCOPED_TRACE(when);
            const CheckRun result = check(restored);
            EXPECT_EQ(result.status, 1);
            ASSERT_EQ(result.findings.size(), 1u) << result.output;
            EXPECT_THAT(result.problemsOf(copied), HasSubstr("carries the record id of " + original + " "));
            EXPECT_THAT(result.problemsOf(copied), HasSubstr("it reads as an I/O error"));
            const UserMount mount(restored);
            ASSERT_TRUE(mount.mounted());
            if (order.copyFirst) {
                EXPECT_EQ(readErrno(mount / copied), EIO);
            }
            EXPECT_EQ(readFile(mount / original), m_contents[original]);
            EXPECT_EQ(readErrno(mount / copied), EIO);
        }
    }
}

// A compressed file whose folder was renamed through the volume (its record
// still names the old place), copied behind the volume's back, then the
// backing directory backed up and restored: nothing tells the original from
// the copy, so each keeps the content, whichever is read, renamed or
// removed first, also after a remount; the check names both before the
// first mount and nothing once both were read.
TEST_F(VolumeCheck, InARestoredCopyFilesSharingARecordAwayFromItsPlaceEachKeepTheContent) {
    fs::create_directories(m_dir / "place" / "dA");
    compressed("place/dA/f.txt", patternText(240'000, 40));
    const std::string content = m_contents["place/dA/f.txt"];
    // Whole content, without printing it on a mismatch.
    const auto reads = [&](const fs::path& file) { return readFile(file) == content; };
    ASSERT_TRUE(reads(m_dir / "place" / "dA" / "f.txt"));
    fs::rename(m_dir / "place" / "dA", m_dir / "place" / "dB");
    unmountAsUser(*m_volume);
    ASSERT_EQ(std::system(("cp -a " + quoted(backing() / "place" / "dB" / "f.txt") + " " +
                           quoted(backing() / "place" / "dB" / "f-copy.txt"))
                              .c_str()),
              0);

    // o: the original, c: the copy; r: read, d: delete through the volume;
    // m: the folder holding them renamed through the volume. Every order
    // after one kind of backup; the others restore the same, each tried
    // with either file first.
    const std::vector<std::string> everyOrder = {"rc ro dc", "rc dc ro",   "ro rc do",  "dc ro",
                                                 "do rc",    "rc m dc ro", "ro m do rc"};
    const std::vector<std::string> eachFirst = {"rc dc ro", "ro m do rc"};
    const struct {
        const char* name;
        const char* command;  // SRC: the backing directory, DST: the restored copy
        const std::vector<std::string>& sequences;
    } tools[] = {
        {"cp", "cp -a SRC DST", everyOrder},
        {"rsync", "rsync -aHAX SRC/ DST/", eachFirst},
        {"tar",
         "mkdir DST && tar --xattrs --xattrs-include='*' -C SRC -cf - . | tar --xattrs "
         "--xattrs-include='*' -C DST -xf -",
         eachFirst},
    };
    int round = 0;
    for (const auto& tool : tools) {
        if (std::string(tool.name) == "rsync" && std::system("command -v rsync >/dev/null") != 0) {
            ADD_FAILURE() << "rsync is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        for (const std::string& sequence : tool.sequences) {
            SCOPED_TRACE(std::string(tool.name) + ": " + sequence);
            const fs::path restored = backing().parent_path() / ("restored-" + std::to_string(++round));
            std::string command = tool.command;
            for (const auto& [from, to] :
                 {std::pair{std::string("SRC"), quoted(backing())}, std::pair{std::string("DST"), quoted(restored)}}) {
                for (std::size_t at; (at = command.find(from)) != std::string::npos;)
                    command.replace(at, from.size(), to);
            }
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const CheckRun before = check(restored);
            EXPECT_EQ(before.status, 1);
            EXPECT_THAT(before.problemsOf("place/dB/f-copy.txt"), HasSubstr("same record id as place/dB/f.txt "));
            EXPECT_THAT(before.problemsOf("place/dB/f.txt"), HasSubstr("same record id as place/dB/f-copy.txt "));
            EXPECT_EQ(before.findings.size(), 2u) << before.output;

            std::string folder = "place/dB";
            std::map<char, bool> present{{'o', true}, {'c', true}};
            const auto path = [&](char file) { return folder + (file == 'o' ? "/f.txt" : "/f-copy.txt"); };
            {
                const UserMount mount(restored);
                ASSERT_TRUE(mount.mounted());
                std::istringstream steps(sequence);
                for (std::string step; steps >> step;) {
                    if (step == "m") {
                        fs::rename(mount / folder, mount / "place/dC");
                        folder = "place/dC";
                    } else if (step[0] == 'r') {
                        EXPECT_TRUE(reads(mount / path(step[1]))) << step;
                    } else {
                        ASSERT_TRUE(fs::remove(mount / path(step[1]))) << step;
                        present[step[1]] = false;
                    }
                }
                for (const auto& [file, there] : present) {
                    if (there) {
                        EXPECT_TRUE(reads(mount / path(file))) << path(file);
                    }
                }
            }
            {
                const UserMount mount(restored);
                ASSERT_TRUE(mount.mounted());
                for (const auto& [file, there] : present) {
                    if (there) {
                        EXPECT_TRUE(reads(mount / path(file))) << "remounted: " << path(file);
                    }
                }
            }
            const CheckRun after = check(restored);
            EXPECT_EQ(after.status, 0) << after.output;
            fs::remove_all(restored);
        }
    }
}

// Each way a stored piece can be damaged or lost, on its own file of one
// tree: the check names that file (or the stored piece nobody uses) and the
// damage, and nothing else.
TEST_F(VolumeCheck, EachDamageIsReportedOnTheFileItHits) {
    const std::string copied = "docs/deep/large-3.copy";
    // A clone group whose list is whole: not a finding.
    ASSERT_EQ(pf::clonefile((m_dir / "docs/small-0.txt").c_str(), (m_dir / "docs/small-0.clone").c_str()), 0);
    unmountAsUser(*m_volume);
    ASSERT_EQ(std::distance(fs::directory_iterator(backing() / ".brisma-volume" / "clones"), {}), 1);
    const fs::path meta = backing() / ".brisma-volume" / "meta";
    const fs::path forks = backing() / ".brisma-volume" / "forks";
    // A record is kept in an attribute of its file, or in its bytes when large.
    const auto rewriteRecord = [&](const std::string& name, const std::function<void(std::string&)>& change) {
        const std::string held = attributeOf(recordOf(name), kRecordAttribute);
        auto record = tolvane::volume::decodeRecord(held.empty() ? readFile(recordOf(name)) : held);
        ASSERT_TRUE(record.has_value());
        std::string value = *record->find(kStoredDecmpfs);
        change(value);
        record->set(kStoredDecmpfs, value);
        const std::string bytes = tolvane::volume::encodeRecord(*record);
        if (held.empty()) {
            writeFile(recordOf(name), bytes);
        } else {
            ASSERT_EQ(::setxattr(recordOf(name).c_str(), kRecordAttribute, bytes.data(), bytes.size(), 0), 0);
        }
    };
    const auto flipAt = [](const fs::path& path, off_t offset) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, offset), 1);
        byte = static_cast<char>(byte ^ 0x5a);
        ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
        ::close(fd);
    };
    const std::string orphanRecord = idOf("noted.txt");
    const std::string orphanFork = std::string(32, 'f');
    struct Case {
        std::string path;  // where the finding is
        std::function<void()> damage;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"docs/small-1.txt",
         [&] { ASSERT_EQ(::removexattr(recordOf("docs/small-1.txt").c_str(), kRecordAttribute), 0); },
         "is damaged: it reads as an I/O error"},
        {"docs/small-2.txt", [&] { fs::remove(recordOf("docs/small-2.txt")); }, "is missing: it reads as an I/O error"},
        {"docs/small-3.txt",
         [&] { rewriteRecord("docs/small-3.txt", [](std::string& v) { v[16] = static_cast<char>(v[16] ^ 0x5a); }); },
         "compressed content in its record"},
        {"docs/deep/large-0.log", [&] { fs::resize_file(forkOf("docs/deep/large-0.log"), 100); },
         "compressed content in .brisma-volume/forks/"},
        {"docs/deep/large-1.log", [&] { fs::remove(forkOf("docs/deep/large-1.log")); }, "is missing"},
        {"forked-2.txt", [&] { flipAt(forkOf("forked-2.txt"), 2500); }, "its resource fork"},
        {"docs/small-0.txt",
         [&] { ASSERT_EQ(::removexattr((backing() / "docs/small-0.txt").c_str(), kIdAttribute), 0); },
         "marked compressed but carries no record id, while its record .brisma-volume/meta/"},
        {copied,
         [&] {
             ASSERT_EQ(
                 std::system(("cp -a " + quoted(backing() / "docs/deep/large-3.log") + " " + quoted(backing() / copied))
                                 .c_str()),
                 0);
         },
         "carries the record id of docs/deep/large-3.log"},
        {"forked.txt", [&] { fs::remove(forkOf("forked.txt")); }, "its resource fork"},
        {"docs", [&] { fs::remove(recordOf("docs")); },
         "is missing: it reads without its flags, creation time and attributes"},
        {".brisma-volume/meta/" + orphanRecord, [&] { fs::remove(backing() / "noted.txt"); },
         "a record that no file links to"},
        {".brisma-volume/forks/" + orphanFork, [&] { writeFile(forks / orphanFork, "stray"); },
         "a fork that no record links to"},
        // Clone lists as the volume reads them: one larger than it reads
        // (sparse, costing nothing to make), one with a line it skips.
        {".brisma-volume/clones/" + std::string(16, 'a'),
         [&] {
             const fs::path list = backing() / ".brisma-volume" / "clones" / std::string(16, 'a');
             writeFile(list, "");
             fs::resize_file(list, std::uintmax_t{1} << 40);
         },
         "a clone list larger than the 16 MiB one may hold: the volume reads it as empty"},
        {".brisma-volume/clones/" + std::string(16, 'b'),
         [&] {
             writeFile(backing() / ".brisma-volume" / "clones" / std::string(16, 'b'),
                       idOf("docs/small-4.txt") + "\nnot a record id\n");
         },
         "a clone list with 1 line that is no record id: the volume skips it"},
    };
    for (const Case& c : cases)
        c.damage();
    const auto before = snapshot(backing());
    const CheckRun result = check(backing());
    EXPECT_EQ(result.status, 1);
    for (const Case& c : cases)
        EXPECT_THAT(result.problemsOf(c.path), HasSubstr(c.expected)) << c.path << "\n" << result.output;
    EXPECT_EQ(result.findings.size(), cases.size()) << result.output;
    EXPECT_THAT(result.summary, HasSubstr(std::to_string(cases.size()) + " problems found"));
    EXPECT_EQ(snapshot(backing()), before);
}

// One byte flipped in a stored record or fork, each on its own file of one
// tree, leaving every length as it was: the checksums catch each, and the
// check names the file it hits and nothing else.
TEST_F(VolumeCheck, EveryFlippedByteOfARecordOrForkIsReported) {
    enum class Where { Record, Fork };
    struct Flip {
        const char* name;
        Where where;
        bool forkForm;  // the file's content lives in a fork (else inline in its record)
        // The byte, from the stored bytes (a record), or from the fork's own
        // length and its file's (a fork).
        std::function<std::size_t(const std::string& record, std::size_t fork, std::size_t file)> byte;
    };
    const auto inForm = [](const std::string& record) { return record.find("fpmc"); };
    const std::vector<Flip> flips = {
        {"record magic", Where::Record, false, [](auto&, auto, auto) { return 7; }},
        {"record inode", Where::Record, false, [](auto&, auto, auto) { return 8; }},
        {"record origin", Where::Record, true, [](auto&, auto, auto) { return 16; }},
        {"record flags", Where::Record, false, [](auto&, auto, auto) { return 24; }},
        {"inline form: its size", Where::Record, false, [&](auto& r, auto, auto) { return inForm(r) + 8; }},
        {"inline form: its content", Where::Record, false, [&](auto& r, auto, auto) { return inForm(r) + 40; }},
        {"fork form: the size", Where::Record, true, [&](auto& r, auto, auto) { return inForm(r) + 9; }},
        {"record path", Where::Record, true, [](auto& r, auto, auto) { return r.size() - 10; }},
        {"record checksum", Where::Record, true, [](auto& r, auto, auto) { return r.size() - 1; }},
        {"fork header", Where::Fork, true, [](auto&, auto, auto) { return 3; }},
        {"fork chunk table", Where::Fork, true, [](auto&, auto, auto) { return 262; }},
        {"fork chunk", Where::Fork, true, [](auto&, auto fork, auto) { return fork / 2; }},
        {"fork map", Where::Fork, true, [](auto&, auto fork, auto) { return fork - 2; }},
        {"fork seal: a block's sum", Where::Fork, true, [](auto&, auto fork, auto) { return fork + 1; }},
        {"fork seal: the length", Where::Fork, true, [](auto&, auto, auto file) { return file - 20; }},
        {"fork seal: the magic", Where::Fork, true, [](auto&, auto, auto file) { return file - 1; }},
    };
    fs::create_directory(m_dir / "flips");
    for (std::size_t i = 0; i < flips.size(); ++i)
        compressed("flips/" + std::to_string(i) + ".txt", patternText(flips[i].forkForm ? 300000 : 6000, 40 + i));
    unmountAsUser(*m_volume);
    const auto flipAt = [](const fs::path& path, std::size_t offset) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        byte = static_cast<char>(byte ^ 0x10);
        ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        ::close(fd);
    };
    for (std::size_t i = 0; i < flips.size(); ++i) {
        SCOPED_TRACE(flips[i].name);
        const std::string name = "flips/" + std::to_string(i) + ".txt";
        const std::string record = attributeOf(recordOf(name), kRecordAttribute);
        ASSERT_NE(inForm(record), std::string::npos) << "the record is held in its attribute";
        if (flips[i].where == Where::Record) {
            std::string bytes = record;
            const std::size_t at = flips[i].byte(bytes, 0, 0);
            ASSERT_LT(at, bytes.size());
            bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
            ASSERT_EQ(::setxattr(recordOf(name).c_str(), kRecordAttribute, bytes.data(), bytes.size(), 0), 0);
            continue;
        }
        const std::size_t file = fs::file_size(forkOf(name));
        const int fd = ::open(forkOf(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::size_t fork = tolvane::volume::ForkFile::contentSize(fd, file);
        ::close(fd);
        ASSERT_LT(fork, file) << "the fork is stored with its seal";
        flipAt(forkOf(name), flips[i].byte(record, fork, file));
    }
    const CheckRun result = check(backing());
    EXPECT_EQ(result.status, 1);
    for (std::size_t i = 0; i < flips.size(); ++i) {
        const std::string problems = result.problemsOf("flips/" + std::to_string(i) + ".txt");
        EXPECT_THAT(problems, HasSubstr(flips[i].where == Where::Record ? "its record .brisma-volume/meta/"
                                                                        : " .brisma-volume/forks/"))
            << flips[i].name << "\n"
            << result.output;
        EXPECT_THAT(problems, HasSubstr("damaged")) << flips[i].name;
    }
    EXPECT_EQ(result.findings.size(), flips.size()) << result.output;
}

}  // namespace
