#pragma once

#include <stop_token>

namespace tolvane::scanning {

// The callback of a std::stop_callback that passes a stop on to another
// source: how a caller's cancellation reaches the pass, the folder load and
// the inspection workers it started.
struct RequestStop {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
};

}  // namespace tolvane::scanning
