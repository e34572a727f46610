#pragma once
// The per-thread store behind platform::StatusScope (StatusScope.h).

#include "platform/VolumeProtocol.h"

#include <ctime>
#include <functional>
#include <sys/types.h>

namespace tolvane::platform::detail {

// A file as its status reply is kept: device, inode and change time.
struct StatusKey {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec ctime{};
};

// Whether a scope is open on this thread.
[[nodiscard]] bool statusScopeActive();
// The kept reply of `key`, if any. Asked through a descriptor, the file is
// the same whatever its change time: only its device and inode must match
// (its owner's own time, mode and owner changes move the change time).
[[nodiscard]] bool findStatus(const StatusKey& key, bool byDescriptor, protocol::StatusReply* out);
void keepStatus(const StatusKey& key, const protocol::StatusReply& reply);
// Applies `change`, made just now through this layer, to the kept reply of
// the file `key` names; the reply is kept under `key` from now on (the change
// moved the file's change time as the kernel reports it).
void changeStatus(const StatusKey& key, const std::function<void(protocol::StatusReply&)>& change);
// Drops the replies of the file (device, inode); the next question asks.
void dropStatus(dev_t dev, ino_t ino);
// Drops them and keeps none of the file until the scope ends (its fork is
// being written through a stream that changes it when closed).
void neverKeepStatus(dev_t dev, ino_t ino);
// Drops every kept reply (names or clone groups changed).
void dropAllStatus();
// Devices that answered as a Brisma volume during the scope.
void noteVolumeDevice(dev_t dev);
[[nodiscard]] bool isNotedVolumeDevice(dev_t dev);

}  // namespace tolvane::platform::detail
