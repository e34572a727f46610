#pragma once
// Small helpers of the volume tests: whole-file I/O, attributes, decmpfs values.

#include "platform/Platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tolvane::volumetest {

// decmpfs compression types the tests write by hand.
constexpr std::uint32_t kUncompressedAttr = 1;
constexpr std::uint32_t kUncompressedAttrV2 = 9;
constexpr std::uint32_t kLzfseAttr = 11;
constexpr std::uint32_t kLzfseRsrc = 12;
// The attribute of a backing file that names its record.
constexpr const char* kIdAttribute = "user.com.quillhart.tolvane.volume.id";

// Lowers this process's descriptor limit (soft `soft`, hard at most
// `hardCap`) until restore() or the end of its life, so that a volume started
// meanwhile inherits it. Only root gets the hard limit back.
class LoweredDescriptorLimit {
public:
    LoweredDescriptorLimit(rlim_t soft, rlim_t hardCap) {
        m_saved = ::getrlimit(RLIMIT_NOFILE, &m_old) == 0;
        m_hard = std::min(m_old.rlim_max, hardCap);
        const rlimit low{std::min(soft, m_hard), m_hard};
        m_lowered = m_saved && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~LoweredDescriptorLimit() { restore(); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

    [[nodiscard]] bool lowered() const { return m_lowered; }
    [[nodiscard]] rlim_t hard() const { return m_hard; }
    void restore() {
        if (m_saved)
            (void)::setrlimit(RLIMIT_NOFILE, &m_old);
        m_saved = false;
    }

private:
    rlimit m_old{};
    rlim_t m_hard = 0;
    bool m_saved = false;
    bool m_lowered = false;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// read(2) of the whole file; returns the errno of the first failure, or 0.
inline int readErrno(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
    }
    ::close(fd);
    return err;
}

// The output of a shell command (for checks with the plain Linux tools).
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

inline std::string decmpfsHeader(std::uint32_t type, std::uint64_t size) {
    std::string header(16, '\0');
    const std::uint32_t magic = 0x636d7066;
    std::memcpy(header.data(), &magic, 4);
    std::memcpy(header.data() + 4, &type, 4);
    std::memcpy(header.data() + 8, &size, 8);
    return header;
}

inline std::string asString(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::span<const std::byte> asBytes(const std::string& s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// Gives `file` on a mounted volume its compressed form directly, as a run's
// work file gets it: the attribute, the resource fork if any, then the flag.
inline void compress(const std::filesystem::path& file, const std::string& attribute,
                     const std::string* fork = nullptr) {
    namespace pf = tolvane::platform;
    ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
    if (fork != nullptr) {
        ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, fork->data(), fork->size(), 0, 0), 0);
    }
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat(file.c_str(), &st), 0);
    ASSERT_EQ(pf::chflags(file.c_str(), st.flags | pf::UF_COMPRESSED), 0);
}

inline std::string patternText(std::size_t size, std::uint32_t seed = 1) {
    static const char* const kWords[] = {"alpha ",     "beta ",     "gamma ",         "delta ",
                                         "status=ok ", "value=42 ", "path=/var/log ", "\n"};
    std::string out;
    std::uint64_t state = seed;
    while (out.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out += kWords[(state >> 33) % 8];
    }
    out.resize(size);
    return out;
}

// The blocks (of 512 bytes) that the record and the fork of the backing
// file `file` take in the private folder of `backing`: what the volume adds
// to the file's own when it shows a compressed file.
inline blkcnt_t privateBlocks(const std::filesystem::path& backing, const std::filesystem::path& file) {
    char id[128] = {};
    const ssize_t n = ::lgetxattr(file.c_str(), kIdAttribute, id, sizeof id - 1);
    if (n <= 0)
        return 0;
    blkcnt_t blocks = 0;
    for (const char* folder : {"meta", "forks"}) {
        struct stat st {};
        if (::lstat((backing / ".brisma-volume" / folder / id).c_str(), &st) == 0)
            blocks += st.st_blocks;
    }
    return blocks;
}

}  // namespace tolvane::volumetest
