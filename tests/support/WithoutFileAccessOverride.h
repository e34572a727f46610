#pragma once
// Lets a test meet file permissions as an ordinary user does while it runs
// as root: for its lifetime the calling thread, and every thread it starts
// meanwhile, has no CAP_DAC_OVERRIDE nor CAP_DAC_READ_SEARCH in effect, so a
// folder of mode 000 cannot be listed. Capabilities are per thread: threads
// that already run keep theirs. Without those capabilities it changes
// nothing. The permitted set stays, so the destructor can take them back.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace tolvane::testsupport {

class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride() {
        if (!read(m_before)) {
            return;
        }
        auto dropped = m_before;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            dropped[static_cast<std::size_t>(capability / 32)].effective &= ~(1U << (capability % 32));
        }
        m_dropped = write(dropped);
    }
    ~WithoutFileAccessOverride() {
        if (m_dropped) {
            (void)write(m_before);
        }
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

    // False when nothing had to be dropped or dropping was refused.
    [[nodiscard]] bool dropped() const { return m_dropped; }

private:
    using Data = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

    static bool read(Data& data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data.data()) == 0;
    }
    static bool write(Data& data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data.data()) == 0;
    }

    Data m_before{};
    bool m_dropped = false;
};

}  // namespace tolvane::testsupport
