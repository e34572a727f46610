/*
 * Turns a MetaRecord into one flat run of bytes and back. Encoding appends fields in a fixed order
 * and closes with a checksum over them; decoding checks and cuts off that checksum first, then
 * consumes the fields front to back through a cursor. Both sides must therefore change together.
 * Two earlier layouts still decode but are never written, and one failed check rejects the whole
 * record instead of giving part of it.
 */
#include "volume/MetaRecord.h"

#include "volume/Crc32c.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tolvane::volume {
namespace {

constexpr std::string_view kMagicV1 = "BRSMETA1";
constexpr std::string_view kMagicV2 = "BRSMETA2";  // adds the origin after the inode
// Adds the path and whether the fork is sealed after the attributes, and
// ends with the CRC32C of everything before it. A bit flipped in the magic
// that makes it an earlier one leaves bytes those formats do not have: such a
// record is refused too.
constexpr std::string_view kMagic = "BRSMETA3";
// No attribute value passes the kernel's 64 KiB limit; a larger length means
// a damaged record.
constexpr std::uint32_t kMaxValueLength = 1u << 20;

// Copies the value in the machine's own byte order, with no padding or type tag, so the reader
// must ask for the same types in the same order.
template <typename T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void putString(std::string& out, std::string_view s) {
    put<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// A cursor over bytes it does not own. A failed getString() may already have consumed the length,
// so decoding stops at the first failure.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    template <typename T>
    bool get(T* value) {
        if (m_bytes.size() < sizeof(T))
            return false;
        std::memcpy(value, m_bytes.data(), sizeof(T));
        m_bytes.remove_prefix(sizeof(T));
        return true;
    }

    // The length is checked against the limit and the bytes left before anything is copied, so a
    // damaged length cannot cause a huge allocation.
    bool getString(std::string* out) {
        std::uint32_t length = 0;
        if (!get(&length) || length > kMaxValueLength || m_bytes.size() < length)
            return false;
        out->assign(m_bytes.substr(0, length));
        m_bytes.remove_prefix(length);
        return true;
    }

    // Leaves the cursor where it was on a mismatch, which lets decodeRecord() try one magic and
    // then another.
    bool skip(std::string_view expected) {
        if (!m_bytes.starts_with(expected))
            return false;
        m_bytes.remove_prefix(expected.size());
        return true;
    }

    [[nodiscard]] bool atEnd() const { return m_bytes.empty(); }

private:
    std::string_view m_bytes;
};

}  // namespace

// The pointer leads into `xattrs`: a later set() or erase() may invalidate it.
const std::string* MetaRecord::find(std::string_view name) const {
    const auto it = std::find_if(xattrs.begin(), xattrs.end(), [&](const auto& entry) { return entry.first == name; });
    return it == xattrs.end() ? nullptr : &it->second;
}

void MetaRecord::set(std::string_view name, std::string_view value) {
    const auto it = std::find_if(xattrs.begin(), xattrs.end(), [&](const auto& entry) { return entry.first == name; });
    if (it != xattrs.end()) {
        it->second.assign(value);
    } else {
        xattrs.emplace_back(std::string(name), std::string(value));
    }
}

bool MetaRecord::erase(std::string_view name) {
    const auto it = std::find_if(xattrs.begin(), xattrs.end(), [&](const auto& entry) { return entry.first == name; });
    if (it == xattrs.end())
        return false;
    xattrs.erase(it);
    return true;
}

std::string encodeRecord(const MetaRecord& record) {
    std::string out(kMagic);
    put<std::uint64_t>(out, record.ino);
    put<std::uint64_t>(out, record.origin);
    put<std::uint32_t>(out, record.flags);
    put<std::uint8_t>(out, record.birthtime.has_value() ? 1 : 0);
    // Zeros stand in for an absent time, so the fields up to the attribute count keep fixed
    // offsets: the count is at byte 54, the first attribute at 58.
    put<std::int64_t>(out, record.birthtime ? record.birthtime->tv_sec : 0);
    put<std::int64_t>(out, record.birthtime ? record.birthtime->tv_nsec : 0);
    put<std::uint8_t>(out, record.hasResourceFork ? 1 : 0);
    put<std::uint64_t>(out, record.cloneGroup);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(record.xattrs.size()));
    for (const auto& [name, value] : record.xattrs) {
        putString(out, name);
        putString(out, value);
    }
    putString(out, record.path);
    put<std::uint8_t>(out, record.forkSealed ? 1 : 0);
    // The sum is computed before put() appends it, so it covers everything from the magic to the
    // seal byte.
    put<std::uint32_t>(out, crc32c(out));
    return out;
}

std::optional<MetaRecord> decodeRecord(std::string_view bytes) {
    const bool isV3 = bytes.starts_with(kMagic);
    if (isV3) {
        std::uint32_t sum = 0;
        if (bytes.size() < kMagic.size() + sizeof sum)
            return std::nullopt;
        std::memcpy(&sum, bytes.data() + bytes.size() - sizeof sum, sizeof sum);
        bytes.remove_suffix(sizeof sum);
        if (crc32c(bytes) != sum)
            return std::nullopt;
    }
    Reader in(bytes);
    MetaRecord record;
    std::uint8_t hasBirthtime = 0, hasFork = 0, sealed = 0;
    std::int64_t sec = 0, nsec = 0;
    std::uint32_t count = 0;
    // A match consumes the magic, so the chain below skips no second one and reads no origin,
    // which stays 0.
    const bool isV1 = !isV3 && in.skip(kMagicV1);
    if ((!isV1 && !in.skip(isV3 ? kMagic : kMagicV2)) || !in.get(&record.ino) || (!isV1 && !in.get(&record.origin)) ||
        !in.get(&record.flags) || !in.get(&hasBirthtime) || !in.get(&sec) || !in.get(&nsec) || !in.get(&hasFork) ||
        !in.get(&record.cloneGroup) || !in.get(&count)) {
        return std::nullopt;
    }
    if (hasBirthtime > 1 || hasFork > 1 || nsec < 0 || nsec >= 1'000'000'000)
        return std::nullopt;
    if (hasBirthtime != 0)
        record.birthtime = timespec{static_cast<time_t>(sec), static_cast<long>(nsec)};
    record.hasResourceFork = hasFork != 0;
    // Repeated names are refused because find(), set() and erase() act on the first match alone.
    std::unordered_set<std::string> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name, value;
        if (!in.getString(&name) || !in.getString(&value) || name.empty() || !seen.insert(name).second) {
            return std::nullopt;
        }
        record.xattrs.emplace_back(std::move(name), std::move(value));
    }
    if (isV3 && (!in.getString(&record.path) || !in.get(&sealed) || sealed > 1))
        return std::nullopt;
    record.forkSealed = sealed != 0;
    // A current record whose magic was damaged into "BRSMETA2" fails here: at least 9 bytes
    // remain, from the path's length (4), the seal byte (1) and the checksum (4).
    if (!in.atEnd())
        return std::nullopt;
    return record;
}

}  // namespace tolvane::volume
