// Extended attributes: the macOS-named ones kept in the sidecar store, the
// POSIX ACLs kept on the backing file, and the reserved channel names through
// which the platform layer reaches flags, creation times, resource forks and
// clones.

#include "platform/VolumeProtocol.h"
#include "volume/FileCopy.h"
#include "volume/MacNames.h"
#include "volume/Volume.h"
#include "volume/VolumeLog.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>

namespace tolvane::volume {

namespace protocol = platform::protocol;

namespace {

// The most that Linux passes through one extended attribute call, 64 KiB. A buffer of this size
// takes any ACL in one read, and it caps the length told for a resource fork.
constexpr std::size_t kKernelXattrMax = 65536;
// Expiry is the time of registration plus this, and an entry goes once its expiry is less than
// now: a token registered at second 1000 is still found at 1060 and gone at 1061.
constexpr std::time_t kTokenLifetimeSeconds = 60;

// These two names also start with "system.", so callers must ask this before isForeignNamespace,
// or the ACLs would be turned away with the names the volume does not store.
bool isAclName(std::string_view name) {
    return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// Namespaces with kernel meaning that the volume does not store.
bool isForeignNamespace(std::string_view name) {
    return name.starts_with("system.") || name.starts_with("security.") || name.starts_with("trusted.");
}

using protocol::isChannelName;

// Accepts exactly the form newToken makes: the full length, in lowercase hexadecimal. Uppercase
// digits are refused, so a token a caller picks has the same shape as one made here.
bool isTokenText(std::string_view token) {
    return token.size() == protocol::kTokenLength && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string newToken() {
    // Each random byte becomes two characters, hence half the token's length.
    unsigned char random[protocol::kTokenLength / 2];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        throwErrno();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : random) {
        // High half first: the byte 0xaf gives index 10, 'a', then index 15, 'f'.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xf]);
    }
    return token;
}

// The creation time a status tells: the one recorded for the file, or else
// the backing file's own, known since it was found.
protocol::TimeValue birthtimeAnswer(const Inode& inode, const std::optional<timespec>& recorded) {
    // A recorded time wins even when the backing file has its own, since a caller may have set it.
    // With neither known, the answer is a default TimeValue, not an error.
    if (recorded)
        return {recorded->tv_sec, recorded->tv_nsec};
    if (inode.hasBirth)
        return {inode.birth.tv_sec, static_cast<std::int64_t>(inode.birth.tv_nsec)};
    return {};
}

// Answers a get of `value` as getxattr(2) does for a buffer of `size`.
void replyValue(fuse_req_t req, std::string_view value, std::size_t size) {
    // For a value of 5 bytes, size 0 answers the length 5, size 4 fails with ERANGE, and size 5 or
    // more gets the bytes. A value is never cut short.
    if (size == 0) {
        fuse_reply_xattr(req, value.size());
    } else if (size < value.size()) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, value.data(), value.size());
    }
}

}  // namespace

// Looks a token up and hands out a copy, which stays usable after m_tokenMutex is released and
// keeps its target alive. With `consume` the token is taken out under the same lock, so two
// callers cannot both use it up.
std::optional<Volume::Token> Volume::findToken(const std::string& token, bool consume) {
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(m_tokenMutex);
    // Expired tokens go before the search, so an old one is answered like one that never existed.
    // No timer clears the table: this and registerToken do it as they are called.
    std::erase_if(m_tokens, [&](const auto& entry) { return entry.second.expiry < now; });
    const auto it = m_tokens.find(token);
    if (it == m_tokens.end())
        return std::nullopt;
    // Copied before the erase, which would leave the iterator pointing at nothing.
    Token found = it->second;
    if (consume)
        m_tokens.erase(it);
    return found;
}

// Enters a token for `target` with the caller's uid and gid, which tokenEntry later shows as the
// entry's owner and makeClone compares with its own caller. A token already in the table makes
// this fail with EEXIST and leaves the first entry as it was.
void Volume::registerToken(const std::string& token, Token::Kind kind, const std::shared_ptr<Inode>& target,
                           fuse_req_t req) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    const std::time_t now = std::time(nullptr);
    std::lock_guard lock(m_tokenMutex);
    // Done before the insert, so the text of an expired token does not count as a duplicate.
    std::erase_if(m_tokens, [&](const auto& entry) { return entry.second.expiry < now; });
    if (!m_tokens.try_emplace(token, Token{kind, target, ctx->uid, ctx->gid, now + kTokenLifetimeSeconds}).second) {
        throwErrno(EEXIST);
    }
}

// Turns a name made of the prefix and a token into an entry standing for a resource fork. The
// token stays in the table, and each lookup makes a new Inode. A wrong prefix, an unknown or
// expired token and a clone source's token are all answered with ENOENT.
fuse_entry_param Volume::tokenEntry(const char* name) {
    const std::string_view text(name);
    if (!text.starts_with(protocol::kTokenPrefix))
        throwErrno(ENOENT);
    const std::string token(text.substr(protocol::kTokenPrefix.size()));
    const auto found = findToken(token, false);
    if (!found || found->kind == Token::Kind::CloneSource)
        throwErrno(ENOENT);
    auto entry = std::make_shared<Inode>();
    entry->kind = Inode::Kind::ForkEntry;
    entry->type = S_IFREG;
    entry->token = token;
    entry->target = found->target;
    // The right to write comes from how the token was registered: setChannel registers ForkWrite,
    // getChannel ForkRead.
    entry->forWrite = found->kind == Token::Kind::ForkWrite;
    entry->uid = found->uid;
    entry->gid = found->gid;
    {
        // The number and the table's note of the entry are made under one lock, so no two entries
        // share a number. The lookup count starts at 1 for the reference the kernel gets with the
        // answer.
        std::lock_guard lock(m_tableMutex);
        entry->ino = m_nextEntryIno++;
        entry->nlookup = 1;
        entry->self = entry;
        noteDetached(entry);
    }
    fuse_entry_param e{};
    try {
        e.attr = attributes(*entry);
    } catch (...) {
        // The kernel never hears of an entry whose attributes failed, so it will not send a forget
        // for it. The one reference is given back here instead.
        forgetOne(*entry, 1);
        throw;
    }
    // The kernel's node id is the Inode's address; only the root goes by FUSE_ROOT_ID.
    e.ino = reinterpret_cast<fuse_ino_t>(entry.get());
    return e;
}

// Tells how many files are in the inode's clone group, itself included. The group's member list
// alone is not trusted: another id counts only if its record loads and still names this group.
// With A, B and C listed, B's record gone and C's group reset to 0, A is told 1.
std::uint32_t Volume::cloneCount(Inode& inode) {
    // Group and id are read in one call, so they belong to the same state of the record.
    const auto [group, id] = withMeta(inode, [](Inode& i) { return std::pair{i.meta.cloneGroup, i.id}; });
    if (group == 0)
        return 1;
    std::uint32_t count = 0;
    for (const std::string& member : store().cloneMembers(group)) {
        // The inode's own group was just read from memory, so its record is not loaded again.
        if (member == id) {
            ++count;
        } else if (const auto record = store().load(member); record && record->cloneGroup == group) {
            ++count;
        }
    }
    // A file counts itself even when the list does not hold its id.
    return std::max<std::uint32_t>(count, 1);
}

// Gathers the full status that both the status name and the status ioctl answer. The order of the
// reads is part of the result: writers first, then the change count, then the metadata, so that a
// change made midway shows up as a later one.
protocol::StatusReply Volume::statusOf(Inode& inode) {
    protocol::StatusReply reply;
    std::memcpy(reply.magic, protocol::kStatusMagic, sizeof reply.magic);
    // The file's state goes with the count (once the kernel forgets the
    // file, the count is kept only while the file is in that state):
    // looked at again only after a change through the volume.
    std::uint64_t seen = inode.seenState.load();
    // Zero means that no state has been taken yet. The exchange below stores only over a zero, so
    // a value another thread put there meanwhile stays. If the backing file cannot be looked at,
    // the status is still answered, with the unknown state, and the next request tries again.
    if (seen == 0 && inode.type == S_IFREG) {
        try {
            seen = stateOf(backingStat(inode));
            std::uint64_t unknown = 0;
            (void)inode.seenState.compare_exchange_strong(unknown, seen);
        } catch (const SysError&) {
            seen = Inode::kUnknownState;
        }
    }
    // Taken first: a change made while the rest is gathered is a change
    // after it. Whether it is being written comes before the count: a
    // file not being written has its writers' changes counted in it.
    // A handle is counted among the writers before it can write and
    // leaves them last: a file shown with none had none meanwhile.
    reply.beingWritten = (inode.writers.load() > 0 ? protocol::kOpenForWriting : 0) |
                         (inode.writing.load() > 0 ? protocol::kBeingWritten : 0);
    if (inode.workTouched.load())
        reply.beingWritten |= protocol::kWorkChangedByAnother;
    reply.change = inode.changed.load();
    // Stored only when it differs, so repeated requests for an unchanged file write nothing to
    // memory shared between threads.
    if (inode.shownState.load(std::memory_order_relaxed) != seen)
        inode.shownState.store(seen);
    struct Snapshot {
        std::uint32_t flags;
        std::optional<timespec> birthtime;
        bool hasFork;
        std::string id;
    };
    // One consistent view of the record. The id is kept with it because the fork is looked up
    // later, in a second call, when the inode may already carry another id.
    const Snapshot snap = withMeta(inode, [](Inode& i) {
        return Snapshot{i.meta.flags, i.meta.birthtime, i.meta.hasResourceFork, i.id};
    });
    reply.flags = snap.flags;
    reply.cloneCount = cloneCount(inode);
    if (snap.hasFork) {
        reply.hasResourceFork = 1;
        // A walk asks again and again: the length read from the seal is
        // kept with the fork file, which one look by name proves unchanged.
        int forkError = 0;
        // The kept length belongs to the inode's present id. If that has changed since the
        // snapshot, the size is read for the old id without touching the kept one. A recorded fork
        // that the store does not find counts as 0 bytes.
        reply.resourceForkSize = withMeta(inode, [&](Inode& i) -> std::uint64_t {
            try {
                return i.id == snap.id ? store().forkSize(snap.id, i.forkLength).value_or(0)
                                       : store().forkSize(snap.id).value_or(0);
            } catch (const SysError& error) {
                // Carried out of the callback and raised afterwards, so that finding the path and
                // writing the log happen after withMeta has returned.
                forkError = error.err;
                return 0;
            }
        });
        if (forkError != 0) {
            // Its length cannot be told: the file's status fails as its fork would.
            if (forkError == EIO)
                logError("the resource fork of {} is damaged; it reads as EIO",
                         pathOf(inode).value_or("fork " + snap.id));
            throwErrno(forkError);
        }
    }
    reply.birthtime = birthtimeAnswer(inode, snap.birthtime);
    return reply;
}

// Answers a get of a reserved name. Each branch either sends the one reply of the request and
// returns, or throws. Names that can only be set, such as the one for flags, end at the last line
// with ENODATA.
void Volume::getChannel(fuse_req_t req, Inode& inode, const std::string& name, std::size_t size) {
    if (name == protocol::kProtocolName) {
        const std::uint32_t version = protocol::kProtocolVersion;
        // Sent as the bytes stand in memory, in the machine's own byte order; the two status
        // replies below are sent the same way.
        replyValue(req, std::string_view(reinterpret_cast<const char*>(&version), sizeof version), size);
        return;
    }
    if (name == protocol::kStatusName) {
        const protocol::StatusReply reply = statusOf(inode);
        replyValue(req, std::string_view(reinterpret_cast<const char*>(&reply), sizeof reply), size);
        return;
    }
    if (name == protocol::kLookupStatusName) {
        // Whoever reached the file by its name or a descriptor of it may
        // stat it: it tells no more than that, and so asks no access.
        protocol::LookupStatusReply reply;
        std::memcpy(reply.magic, protocol::kStatusMagic, sizeof reply.magic);
        // Only the record is read here. The clone count and the fork's length, which statusOf has
        // to ask the store for, are left out.
        const auto [flags, birthtime] = withMeta(inode, [](Inode& i) {
            return std::pair{i.meta.flags, i.meta.birthtime};
        });
        reply.flags = flags;
        reply.birthtime = birthtimeAnswer(inode, birthtime);
        replyValue(req, std::string_view(reinterpret_cast<const char*>(&reply), sizeof reply), size);
        return;
    }
    if (name == protocol::kForkReadName || name == protocol::kCloneSourceName) {
        if (inode.type != S_IFREG)
            throwErrno(inode.type == S_IFDIR ? EISDIR : EINVAL);
        const bool forFork = name == protocol::kForkReadName;
        // Asked before a token is made, so a reader learns at once that there is no fork instead
        // of failing later at the token's name.
        if (forFork && !withMeta(inode, [](Inode& i) { return i.meta.hasResourceFork; }))
            throwErrno(ENODATA);
        // A question about the length makes no token; only a call with a buffer does. The usual
        // pair of calls thus leaves one token in the table, not two.
        if (size == 0) {
            fuse_reply_xattr(req, protocol::kTokenLength);
            return;
        }
        // Checked before registering, since a token the caller never received would stay until it
        // expired.
        if (size < protocol::kTokenLength)
            throwErrno(ERANGE);
        const std::string token = newToken();
        registerToken(token, forFork ? Token::Kind::ForkRead : Token::Kind::CloneSource,
                      sharedInode(reinterpret_cast<fuse_ino_t>(&inode)), req);
        fuse_reply_buf(req, token.data(), token.size());
        return;
    }
    throwErrno(ENODATA);
}

// Shared by the ioctl and the attribute name of each setting. It returns whether the file's
// visible content changed; the caller then invalidates, by which time the hold taken here has been
// released.
bool Volume::setFlagsOrBirthtime(fuse_req_t req, Inode& inode, bool isFlags, std::string_view value) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    const auto held = holdForChange(req, inode);
    const struct stat st = backingStat(inode);
    // As chflags(2) and setattrlist(2): the owner or the super-user.
    if (ctx->uid != 0 && ctx->uid != st.st_uid)
        throwErrno(EPERM);
    bool contentChanged = false;
    if (isFlags) {
        std::uint32_t flags = 0;
        if (value.size() != sizeof flags)
            throwErrno(EINVAL);
        std::memcpy(&flags, value.data(), sizeof flags);
        // Only a regular file has content that a compressed form could stand for.
        if ((flags & kCompressedFlag) != 0 && inode.type != S_IFREG)
            throwErrno(EINVAL);
        updateMeta(inode, [&](MetaRecord& record) {
            // The exclusive or leaves the bits that differ: an ordinary caller may send super-user
            // flags back as they stand, but not switch one on or off. It is asked inside the
            // callback so that it compares with the record being changed, not with an earlier look
            // at it.
            if (ctx->uid != 0 && ((record.flags ^ flags) & kSuperUserFlags) != 0)
                throwErrno(EPERM);
            contentChanged = ((record.flags ^ flags) & kCompressedFlag) != 0;
            // A writer's next write would go to the data fork, which the
            // compressed form hides: acknowledged, and read by nobody. A
            // work file is its run's, which writes no more once it gives it
            // its form, and any other writer keeps it from replacing its file.
            if (contentChanged && (flags & kCompressedFlag) != 0 && inode.writers.load() > 0 && inode.workRun == 0)
                throwErrno(EBUSY);
            record.flags = flags;
        });
        if (contentChanged) {
            // The mark follows the record onto the disk, never precedes it.
            std::lock_guard lock(inode.metaMutex);
            // updateMeta has already returned, so whether the record still waits is asked under
            // the lock. While it waits, only a note is left that the mark is due.
            if (inode.recordPending) {
                inode.markPending = true;
            } else {
                markCompressed(inode, (flags & kCompressedFlag) != 0);
            }
        }
    } else {
        protocol::TimeValue time;
        if (value.size() != sizeof time)
            throwErrno(EINVAL);
        std::memcpy(&time, value.data(), sizeof time);
        // Nanoseconds run from 0 to 999,999,999; one more is a full second and is refused before
        // the record is touched.
        if (time.nsec < 0 || time.nsec >= 1'000'000'000)
            throwErrno(EINVAL);
        updateMeta(inode, [&](MetaRecord& record) {
            record.birthtime = timespec{static_cast<std::time_t>(time.sec), static_cast<long>(time.nsec)};
        });
    }
    inode.noteChanged();
    return contentChanged;
}

// Handles the requests made on an open descriptor. Fork entries and 32-bit callers on a 64-bit
// kernel get ENOTTY, as does an unknown command. The status and the two work file requests need a
// file handle; setting flags or the creation time does not look at one.
void Volume::ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, unsigned int flags, const void* in,
                   std::size_t inSize, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing || (flags & FUSE_IOCTL_COMPAT) != 0)
        throwErrno(ENOTTY);
    if (cmd == static_cast<unsigned int>(protocol::kStatusIoctl)) {
        // A folder's handle is not a FileHandle; its status is asked by name.
        if (fi == nullptr || (flags & FUSE_IOCTL_DIR) != 0)
            throwErrno(ENOTTY);
        if (!reinterpret_cast<FileHandle*>(fi->fh)->isReadable)
            throwErrno(EBADF);
        const protocol::StatusReply reply = statusOf(inode);
        fuse_reply_ioctl(req, 0, &reply, sizeof reply);
        return;
    }
    // Both change the work file through its writer's handle: counted with
    // the handle's other changes (its caller closes it next).
    if (cmd == static_cast<unsigned int>(protocol::kReplaceIoctl)) {
        if (fi == nullptr || (flags & FUSE_IOCTL_DIR) != 0)
            throwErrno(EBADF);
        auto& handle = *reinterpret_cast<FileHandle*>(fi->fh);
        handle.changing();
        replaceFile(req, inode, handle, std::string_view(static_cast<const char*>(in), inSize));
        return;
    }
    if (cmd == static_cast<unsigned int>(protocol::kWorkMetadataIoctl)) {
        if (fi == nullptr || (flags & FUSE_IOCTL_DIR) != 0)
            throwErrno((flags & FUSE_IOCTL_DIR) != 0 ? EINVAL : EBADF);
        auto& handle = *reinterpret_cast<FileHandle*>(fi->fh);
        handle.changing();
        // It sends the reply itself, with the new size, blocks and times, so nothing more may be
        // answered here.
        setWorkMetadata(req, inode, handle, std::string_view(static_cast<const char*>(in), inSize));
        return;
    }
    bool isFlags;
    if (cmd == static_cast<unsigned int>(protocol::kSetFlagsIoctl)) {
        isFlags = true;
    } else if (cmd == static_cast<unsigned int>(protocol::kSetBirthtimeIoctl)) {
        isFlags = false;
    } else {
        throwErrno(ENOTTY);
    }
    // The length of the input is checked in there, against the type each setting takes.
    const bool contentChanged =
        setFlagsOrBirthtime(req, inode, isFlags, std::string_view(static_cast<const char*>(in), inSize));
    if (contentChanged)
        invalidate(inode);
    fuse_reply_ioctl(req, 0, nullptr, 0);
}

// The writing side of the reserved names. The two short settings and the fork token are answered
// here; makeClone and createWorkFile are handed the request whole. Any other reserved name is
// refused with EPERM.
void Volume::setChannel(fuse_req_t req, Inode& inode, const std::string& name, std::string_view value) {
    const fuse_ino_t ino = isRoot(inode) ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&inode);
    if (name == protocol::kFlagsName || name == protocol::kBirthtimeName) {
        const bool contentChanged = setFlagsOrBirthtime(req, inode, name == protocol::kFlagsName, value);
        if (contentChanged)
            invalidate(inode);
        fuse_reply_err(req, 0);
        return;
    }
    if (name == protocol::kForkWriteName) {
        if (inode.type != S_IFREG)
            throwErrno(inode.type == S_IFDIR ? EISDIR : EINVAL);
        // A set has no answer that could carry a token back, so for writing a fork the caller
        // picks the token and sends it as the value. For reading, getChannel makes it.
        if (!isTokenText(value))
            throwErrno(EINVAL);
        registerToken(std::string(value), Token::Kind::ForkWrite, sharedInode(ino), req);
        fuse_reply_err(req, 0);
        return;
    }
    if (name == protocol::kCloneName) {
        makeClone(req, inode, value);
        return;
    }
    if (name == protocol::kCreateWorkFileName) {
        createWorkFile(req, inode, value);
        return;
    }
    throwErrno(EPERM);
}

// The order of the tests matters: reserved names first, then the ACLs, then the other kernel
// namespaces, then the resource fork. What is left is looked up in the sidecar record under its
// own name.
void Volume::getxattr(fuse_req_t req, fuse_ino_t ino, const char* rawName, std::size_t size) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTSUP);
    const std::string name(rawName);
    if (isChannelName(name)) {
        getChannel(req, inode, name, size);
        return;
    }
    if (isAclName(name)) {
        if (inode.type != S_IFREG && inode.type != S_IFDIR)
            throwErrno(ENODATA);
        // Read whole even when the caller only asks for the length; replyValue sorts that out.
        std::string value(kKernelXattrMax, '\0');
        const ssize_t n = ::getxattr(procPath(backing(inode).get()).c_str(), rawName, value.data(), value.size());
        if (n < 0)
            throwErrno();
        value.resize(static_cast<std::size_t>(n));
        replyValue(req, value, size);
        return;
    }
    if (isForeignNamespace(name)) {
        // Answered without an exception: the kernel asks for
        // security.capability before every write.
        fuse_reply_err(req, ENODATA);
        return;
    }
    if (name == kResourceForkName) {
        const auto [hasFork, sealed, id] = withMeta(inode, [](Inode& i) {
            return std::tuple{i.meta.hasResourceFork, i.meta.forkSealed, i.id};
        });
        if (!hasFork)
            throwErrno(ENODATA);
        std::uint64_t forkSize = 0;
        std::string bytes;
        try {
            // Also inside the try block, as reading the length can already find the damage.
            forkSize = store().forkSize(id).value_or(0);
            if (size == 0) {
                // A fork of 1,000,000 bytes is told as 65536, and a get with a buffer of that size
                // then fails with ERANGE. Such a fork is read through a kForkReadName token
                // instead.
                fuse_reply_xattr(req, static_cast<std::size_t>(std::min<std::uint64_t>(forkSize, kKernelXattrMax)));
                return;
            }
            if (forkSize > size)
                throwErrno(ERANGE);
            // An empty fork exists and reads as zero bytes, unlike a missing one, which gave
            // ENODATA above.
            bytes = forkSize == 0 ? std::string() : store().readForkBytes(id, size, sealed);
        } catch (const SysError& error) {
            // Only damage is logged; the ERANGE thrown above passes through here silently.
            if (error.err == EIO) {
                logError("the resource fork of {} is damaged; it reads as EIO", pathOf(inode).value_or("fork " + id));
            }
            throw;
        }
        fuse_reply_buf(req, bytes.data(), bytes.size());
        return;
    }
    // Copied out, so the reply does not point into a record that another thread may change.
    const auto value = withMeta(inode, [&](Inode& i) -> std::optional<std::string> {
        const std::string* found = i.meta.find(name);
        return found != nullptr ? std::optional(*found) : std::nullopt;
    });
    if (!value)
        throwErrno(ENODATA);
    replyValue(req, *value, size);
}

void Volume::setxattr(fuse_req_t req, fuse_ino_t ino, const char* rawName, const char* value, std::size_t size,
                      int flags) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTSUP);
    const std::string name(rawName);
    const std::string_view bytes(value, size);
    // Before holdForChange, because setFlagsOrBirthtime takes that hold itself.
    if (isChannelName(name)) {
        setChannel(req, inode, name, bytes);
        return;
    }
    auto held = holdForChange(req, inode);
    if (isAclName(name)) {
        if (inode.type != S_IFREG && inode.type != S_IFDIR)
            throwErrno(EOPNOTSUPP);
        // The create and replace flags go along, so the backing file system judges whether the ACL
        // exists.
        if (::setxattr(procPath(backing(inode).get()).c_str(), rawName, value, size, flags) != 0)
            throwErrno();
        inode.noteChanged();
        fuse_reply_err(req, 0);
        return;
    }
    if (isForeignNamespace(name))
        throwErrno(ENOTSUP);
    bool contentChanged = false;
    if (name == kResourceForkName) {
        if (inode.type != S_IFREG)
            throwErrno(EPERM);
        std::lock_guard lock(inode.metaMutex);
        loadMeta(inode);
        if ((flags & XATTR_CREATE) != 0 && inode.meta.hasResourceFork)
            throwErrno(EEXIST);
        if ((flags & XATTR_REPLACE) != 0 && !inode.meta.hasResourceFork)
            throwErrno(ENODATA);
        // The store keeps a fork under the file's id, so a file without one gets its record saved
        // first.
        if (inode.id.empty())
            saveMetaLocked(inode, inode.meta);
        // Both are set before the write, since one that fails halfway may already have changed the
        // store.
        inode.unsynced = true;
        inode.storeUnsynced = true;
        store().writeFork(inode.id, bytes, inode.meta.hasResourceFork);
        killPoint("fork-write");
        inode.forkChanged();
        // The record names the fork only after its bytes are written, so it does not promise a
        // fork that is not there. When it already says so, there is nothing to save.
        if (!inode.meta.hasResourceFork || !inode.meta.forkSealed) {
            MetaRecord record = inode.meta;
            record.hasResourceFork = true;
            record.forkSealed = true;
            saveMetaLocked(inode, std::move(record), Save::Deferrable);
        }
        // What a compressed file shows is built from its compressed form, which may lie in the
        // fork, so cached content is out of date.
        contentChanged = (inode.meta.flags & kCompressedFlag) != 0;
    } else {
        updateMeta(inode, [&](MetaRecord& record) {
            // Looked up in the record that is about to change, so the create and replace flags are
            // judged against the same state that is then written.
            const bool exists = record.find(name) != nullptr;
            if ((flags & XATTR_CREATE) != 0 && exists)
                throwErrno(EEXIST);
            if ((flags & XATTR_REPLACE) != 0 && !exists)
                throwErrno(ENODATA);
            record.set(name, bytes);
            contentChanged = name == kDecmpfsName && (record.flags & kCompressedFlag) != 0;
        });
    }
    inode.noteChanged();
    // Let go before the cache is told and the caller answered, so neither happens under the hold.
    if (held)
        held.unlock();
    if (contentChanged)
        invalidate(inode);
    fuse_reply_err(req, 0);
}

void Volume::removexattr(fuse_req_t req, fuse_ino_t ino, const char* rawName) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTSUP);
    const std::string name(rawName);
    if (isChannelName(name))
        throwErrno(EPERM);
    auto held = holdForChange(req, inode);
    if (isAclName(name)) {
        if (inode.type != S_IFREG && inode.type != S_IFDIR)
            throwErrno(ENODATA);
        if (::removexattr(procPath(backing(inode).get()).c_str(), rawName) != 0)
            throwErrno();
        inode.noteChanged();
        fuse_reply_err(req, 0);
        return;
    }
    // Nothing in these namespaces is ever stored here: setting one is refused, so there is none to
    // remove.
    if (isForeignNamespace(name))
        throwErrno(ENODATA);
    bool contentChanged = false;
    if (name == kResourceForkName) {
        std::lock_guard lock(inode.metaMutex);
        loadMeta(inode);
        if (!inode.meta.hasResourceFork)
            throwErrno(ENODATA);
        MetaRecord record = inode.meta;
        record.hasResourceFork = false;
        // The reverse of the order in setxattr: the record stops naming the fork before the fork
        // goes. A stop in between leaves an unused fork, not a record pointing at a missing one.
        saveMetaLocked(inode, std::move(record));
        store().removeFork(inode.id);
        inode.forkChanged();
        contentChanged = (inode.meta.flags & kCompressedFlag) != 0;
    } else {
        updateMeta(inode, [&](MetaRecord& record) {
            // Erasing a name the record does not hold counts as a failure, as removexattr(2) has
            // it.
            if (!record.erase(name))
                throwErrno(ENODATA);
            contentChanged = name == kDecmpfsName && (record.flags & kCompressedFlag) != 0;
        });
    }
    inode.noteChanged();
    if (held)
        held.unlock();
    if (contentChanged)
        invalidate(inode);
    fuse_reply_err(req, 0);
}

// Builds the list from two places: the sidecar record for the stored names and the fork, the
// backing file for the ACLs. Each name ends with a NUL, which counts towards the length.
void Volume::listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTSUP);
    std::string names = withMeta(inode, [](Inode& i) {
        // As macOS lists them: the compression attributes of a compressed
        // file stay out of listings (they can still be read by name), so
        // that Linux tools copying attributes make plain copies.
        const bool hideCompression = (i.meta.flags & kCompressedFlag) != 0;
        std::string list;
        for (const auto& entry : i.meta.xattrs) {
            if (hideCompression && entry.first == kDecmpfsName)
                continue;
            list += entry.first;
            list.push_back('\0');
        }
        // The fork is not among the record's attributes, so its name is added by hand.
        if (i.meta.hasResourceFork && !hideCompression) {
            list += kResourceForkName;
            list.push_back('\0');
        }
        return list;
    });
    if (inode.type == S_IFREG || inode.type == S_IFDIR) {
        const BackingFd at = backing(inode);
        const std::string path = procPath(at.get());
        // One listing of the backing file's own names says which ACLs it has;
        // a listing too long for the buffer asks for each by name.
        char buffer[1024];
        const ssize_t listed = ::listxattr(path.c_str(), buffer, sizeof buffer);
        std::vector<std::string_view> own;
        const std::string_view all(buffer, listed > 0 ? static_cast<std::size_t>(listed) : 0);
        for (std::size_t start = 0; start < all.size();) {
            // For "a", NUL, "bc", NUL the starts are 0, 2 and 5, and 5 is the end. Without a
            // closing NUL the search finds nothing, and the minimum takes the rest as the last
            // name.
            const std::size_t end = std::min(all.find('\0', start), all.size());
            own.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
            // A get with no buffer only tells whether the attribute is there.
            const bool has = listed >= 0 ? std::find(own.begin(), own.end(), std::string_view(acl)) != own.end()
                                         : ::getxattr(path.c_str(), acl, nullptr, 0) >= 0;
            if (has) {
                names += acl;
                names.push_back('\0');
            }
        }
    }
    if (size == 0) {
        fuse_reply_xattr(req, names.size());
    } else if (size < names.size()) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, names.data(), names.size());
    }
}

// Makes a clone in `dir` from a request of the form token, slash, new name. The token must come
// from an earlier get of kCloneSourceName. The file is filled first and given its id last, and a
// failure on the way removes its name again.
void Volume::makeClone(fuse_req_t req, Inode& dir, std::string_view request) {
    if (dir.type != S_IFDIR)
        throwErrno(ENOTDIR);
    // The two extra characters are the slash and at least one letter of the name.
    if (request.size() < protocol::kTokenLength + 2 || request[protocol::kTokenLength] != '/')
        throwErrno(EINVAL);
    const std::string token(request.substr(0, protocol::kTokenLength));
    const std::string name(request.substr(protocol::kTokenLength + 1));
    // The name must be a single component. A NUL inside would end it early in the calls below,
    // which would then create another name than the one checked.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        throwErrno(EINVAL);
    }
    if (name.size() > NAME_MAX)
        throwErrno(ENAMETOOLONG);
    checkCreatableName(dir, name.c_str());
    const fuse_ctx* ctx = fuse_req_ctx(req);
    // Used up here, whatever happens next. The checks of the name come first, so a bad name does
    // not cost the caller its token.
    const auto found = findToken(token, true);
    if (!found || found->kind != Token::Kind::CloneSource)
        throwErrno(EINVAL);
    // The token alone is not enough: it works for the user who got it, or for the super-user.
    if (ctx->uid != 0 && ctx->uid != found->uid)
        throwErrno(EACCES);
    Inode& source = *found->target;

    const UniqueFd in = checkedFd(::open(procPath(backing(source).get()).c_str(), O_RDONLY | O_CLOEXEC));
    const BackingFd dirFd = folderFd(dir);
    struct stat sourceStat {};
    if (::fstat(in.get(), &sourceStat) != 0)
        throwErrno();
    // O_EXCL makes an existing name fail instead of being overwritten, and being outside the try
    // block, that failure unlinks nothing. Mode 0600 keeps other users out until content and owner
    // are in place.
    const UniqueFd out =
        checkedFd(::openat(dirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    try {
        // Shares blocks where the backing file system can; otherwise the
        // copies share their content by value until either is written.
        if (::ioctl(out.get(), FICLONE, in.get()) != 0)
            copyAll(in.get(), out.get());
        // Only a volume running as root can give files away. The super-user's clone keeps the
        // source's owner; anyone else owns the clone they make.
        if (m_isRoot) {
            const uid_t uid = ctx->uid == 0 ? sourceStat.st_uid : ctx->uid;
            const gid_t gid = ctx->uid == 0 ? sourceStat.st_gid : ctx->gid;
            if (::fchown(out.get(), uid, gid) != 0)
                throwErrno();
        }
        // After the change of owner, which may clear the set-user-ID and set-group-ID bits.
        if (::fchmod(out.get(), sourceStat.st_mode & 07777) != 0)
            throwErrno();
        std::string acl(kKernelXattrMax, '\0');
        // Set after the mode, because a chmod on a file with an ACL rewrites its mask. A failure
        // to copy the ACL is let pass, and the clone then has the mode bits alone.
        const ssize_t aclSize = ::fgetxattr(in.get(), "system.posix_acl_access", acl.data(), acl.size());
        if (aclSize > 0)
            (void)::fsetxattr(out.get(), "system.posix_acl_access", acl.data(), static_cast<std::size_t>(aclSize), 0);
        const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
        // After the content is written, which would have moved the modification time to now.
        if (::futimens(out.get(), times) != 0)
            throwErrno();

        struct stat outStat {};
        if (::fstat(out.get(), &outStat) != 0)
            throwErrno();
        MetaRecord copy;
        std::string sourceId;
        {
            std::lock_guard lock(source.metaMutex);
            loadMeta(source);
            // The first clone of a file founds the group. The source's record is saved with it
            // before being copied, so both records name the same group.
            if (source.meta.cloneGroup == 0) {
                MetaRecord record = source.meta;
                record.cloneGroup = MetaStore::newCloneGroup();
                saveMetaLocked(source, std::move(record));
            }
            copy = source.meta;
            sourceId = source.id;
        }
        const std::string id = MetaStore::newId();
        copy.ino = outStat.st_ino;
        // The copied record still names the source's place. The root's path is empty, so "a.txt"
        // stays "a.txt" there and becomes "docs/a.txt" in the folder "docs".
        if (const auto folder = pathOf(dir))
            copy.path = folder->empty() ? name : *folder + "/" + name;
        if (copy.hasResourceFork)
            store().copyFork(sourceId, id);
        // cloneCount passes over a listed id whose record does not load, so the new id may be
        // listed ahead of its record.
        store().addCloneMembers(copy.cloneGroup, {sourceId, id});
        store().save(id, copy);
        // Last, so that the file carries the id only once the fork and the record under it exist.
        store().writeId(out.get(), id);
    } catch (...) {
        ::unlinkat(dirFd.get(), name.c_str(), 0);
        // O_EXCL ensured that this call created the name, so the unlink above took away no file
        // that stood there before.
        throw;
    }
    fuse_reply_err(req, 0);
}

}  // namespace tolvane::volume
