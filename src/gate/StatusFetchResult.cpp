/*
 * Turns fetch results and failures into short log texts. Both textForm functions visit their
 * variant with one lambda per alternative, and a failed result nests the failure's own text, as in
 * failed(httpStatus(404)). Free texts go through quoted, which also serves the self-check's
 * outcome text.
 */
#include "gate/StatusFetchResult.h"

#include <fmt/format.h>

namespace tolvane::gate {

namespace {
// Joins the call operators of several lambdas into one overload set for std::visit. An alternative
// without a matching lambda stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string textForm(const StatusFetchFailure& failure) {
    using F = StatusFetchFailure;
    return std::visit(Overloaded{
                          [](const F::HttpStatus& v) { return fmt::format("httpStatus({})", v.code); },
                          [](const F::TooLarge& v) { return fmt::format("tooLarge(bytes: {})", v.bytes); },
                          [](const F::Network& v) { return "network(" + quoted(v.text) + ")"; },
                          [](const F::StoreFailed& v) { return "storeFailed(" + quoted(v.text) + ")"; },
                          [](const F::NotHTTPS&) { return std::string("notHTTPS"); },
                          [](const F::InvalidContent&) { return std::string("invalidContent"); },
                          [](const F::TimedOut&) { return std::string("timedOut"); },
                      },
                      failure.value);
}

std::string textForm(const StatusFetchResult& result) {
    using R = StatusFetchResult;
    return std::visit(Overloaded{
                          [](const R::Updated& v) { return fmt::format("updated(serial: {})", v.serial); },
                          [](const R::Failed& v) { return "failed(" + textForm(v.failure) + ")"; },
                          [](const R::Disabled&) { return std::string("disabled"); },
                      },
                      result.value);
}

}  // namespace tolvane::gate
