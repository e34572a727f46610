#pragma once
// The combinations whose self-check passed, kept in the user's defaults under
// "selfCheckPassedKeys": storage forms of keys, most recent last, at most 20,
// each once. Matching is on the exact storage form.

#include "gate/SelfCheckKey.h"
#include "gate/SelfCheckOutcome.h"
#include "gate/UserDefaults.h"

#include <cstddef>
#include <string_view>

namespace tolvane::gate {

class SelfCheckRecordStore {
public:
    static constexpr std::string_view defaultsKey = "selfCheckPassedKeys";
    static constexpr std::size_t capacity = 20;

    explicit SelfCheckRecordStore(UserDefaults defaults) : m_defaults(std::move(defaults)) {}

    [[nodiscard]] bool hasPassed(const SelfCheckKey& key) const;
    // Only `passed` changes anything: the key moves to (or joins) the end and
    // the oldest entries beyond 20 go.
    void record(const SelfCheckOutcome& outcome, const SelfCheckKey& key) const;

    [[nodiscard]] const UserDefaults& defaults() const { return m_defaults; }

private:
    UserDefaults m_defaults;
};

}  // namespace tolvane::gate
