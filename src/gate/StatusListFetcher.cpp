/*
 * Downloads the stop list through a transport, checks the response and keeps the accepted bytes in
 * one file. fetchAndStore runs the transport on a thread of its own and waits for its outcome, the
 * deadline or a cancel request, whichever comes first. A response that came in time goes to judge,
 * which writes the file only after its checks have passed. The two threads hand the outcome over
 * in a Race object, under its mutex. loadStored later reads the file back without parsing it.
 */
#include "gate/StatusListFetcher.h"

#include "gate/MakerSite.h"
#include "gate/StatusList.h"
#include "support/AtomicFile.h"
#include "support/ContinuousClock.h"
#include "support/Log.h"
#include "support/UniqueFd.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace tolvane::gate {

using support::ContinuousClock;
using support::statusLog;

namespace {

using TransportOutcome = std::variant<StatusResponse, StatusTransportError>;

// Shared by the waiting caller and the transport's thread.
struct Race {
    std::mutex mutex;  // guards outcome
    // The _any variant is needed because its waits accept a stop_token, so a cancel request wakes
    // the waiter at once.
    std::condition_variable_any arrived;
    // Stays empty until the transport's thread has finished, so an empty value after the wait
    // means the time ran out or the caller cancelled.
    std::optional<TransportOutcome> outcome;
};

bool isHttps(const std::optional<std::string>& url) {
    if (!url) {
        return false;
    }
    const std::size_t colon = url->find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string scheme = url->substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return scheme == "https";
}

StatusFetchResult failed(StatusFetchFailure failure) {
    return {StatusFetchResult::Failed{std::move(failure)}};
}

}  // namespace

StatusListFetcher::StatusListFetcher(std::shared_ptr<StatusTransport> transport, std::filesystem::path storeURL,
                                     std::optional<UserDefaults> defaults)
    : m_transport(std::move(transport)), m_storeURL(std::move(storeURL)), m_defaults(std::move(defaults)) {}

bool StatusListFetcher::isEnabled(const UserDefaults& defaults) {
    // Only a stored "off" turns fetching off; every other value leaves it on.
    const QVariant value = defaults.value(enabledDefaultsKey);
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;  // 0 and 1 are booleans; others are on
    // INI settings keep no types: a stored boolean or number reads back as text.
    case QMetaType::QString: {
        const QString text = value.toString();
        return text != QLatin1String("false") && text != QLatin1String("0");
    }
    // A missing key gives an invalid QVariant, which also lands here and leaves fetching on.
    default: return true;
    }
}

StatusRequest StatusListFetcher::makeRequest() {
    StatusRequest request;
    request.url = statusListEndpoint();
    request.method = "GET";
    request.headers = {{"User-Agent", std::string(userAgent)}, {"Accept-Language", std::string(acceptLanguage)}};
    request.timeout = requestTimeout;
    request.bodyReadLimit = bodyReadLimit;
    return request;
}

StatusFetchResult StatusListFetcher::fetchAndStore(std::chrono::nanoseconds timeout, std::stop_token cancel) const {
    if (m_defaults && !isEnabled(*m_defaults)) {
        statusLog.notice("status fetch skipped: disabled in settings");
        return {StatusFetchResult::Disabled{}};
    }
    const StatusRequest request = makeRequest();
    const auto race = std::make_shared<Race>();
    // The cap of about a hundred years keeps the sum from overflowing when a caller passes
    // something like nanoseconds::max(), which is about 292 years.
    const auto deadline =
        ContinuousClock::now() + std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24 * 365 * 100));
    std::optional<TransportOutcome> first;
    {
        std::jthread transfer([transport = m_transport, request, race](std::stop_token stop) {
            TransportOutcome outcome = StatusTransportError("no outcome");
            // An exception that leaves a thread function ends the program, so whatever the
            // transport throws is turned into an error value here.
            try {
                outcome = transport->data(request, stop);
            } catch (const std::exception& error) {
                outcome = StatusTransportError(error.what());
            } catch (...) {
                outcome = StatusTransportError("unknown error");
            }
            {
                // Setting the outcome under the mutex keeps the waiter from missing it between
                // testing its condition and going to sleep.
                const std::lock_guard lock(race->mutex);
                race->outcome = std::move(outcome);
            }
            race->arrived.notify_all();
        });
        std::unique_lock lock(race->mutex);
        // The wait is re-armed at least every second: condition variables
        // time out on a clock that stops while the machine sleeps, the
        // deadline is on one that does not.
        while (!race->outcome && !cancel.stop_requested()) {
            const auto remaining = deadline - ContinuousClock::now();
            if (remaining <= std::chrono::nanoseconds::zero()) {
                break;
            }
            // With 2.5 seconds left this sleeps for at most 1, 1 and then 0.5 seconds. An outcome
            // or a cancel request ends the sleep early, and the loop condition then sorts out
            // which it was.
            race->arrived.wait_for(lock, cancel, std::min<std::chrono::nanoseconds>(remaining, std::chrono::seconds(1)),
                                   [&] { return race->outcome.has_value(); });
        }
        // An outcome that is already there counts even if cancel was requested meanwhile. One
        // stored after this point stays in the Race object and is dropped with it.
        first = std::move(race->outcome);
        // The mutex must be free before the join, because the transport's thread takes it to store
        // its outcome. It is also released before request_stop, which runs registered stop
        // callbacks on this thread.
        lock.unlock();
        transfer.request_stop();
        // Leaving the scope joins: the transport has given up before we return.
    }

    StatusFetchResult result;
    // Running out of time and being cancelled are both reported as TimedOut.
    if (!first) {
        result = failed({StatusFetchFailure::TimedOut{}});
    } else if (const auto* error = std::get_if<StatusTransportError>(&*first)) {
        result = failed({StatusFetchFailure::Network{error->what()}});
    } else {
        result = judge(std::get<StatusResponse>(std::move(*first)));
    }
    if (const auto* updated = std::get_if<StatusFetchResult::Updated>(&result.value)) {
        statusLog.notice("status fetched: serial=%{public}ld", updated->serial);
    } else if (const auto* failure = std::get_if<StatusFetchResult::Failed>(&result.value)) {
        statusLog.notice("status fetch failed: %{public}s", textForm(failure->failure));
    }
    return result;
}

// The first check that fails names the failure, so a 404 with a huge body is reported as
// HttpStatus and not as TooLarge. A response turned down by a check leaves the stored copy as it
// was.
StatusFetchResult StatusListFetcher::judge(StatusResponse response) const {
    using F = StatusFetchFailure;
    if (!response.statusCode) {
        return failed({F::Network{"not an HTTP response"}});
    }
    // The final URL is what counts, since a redirect may have left https. Without one, the
    // requested URL is judged instead.
    if (!isHttps(response.url ? response.url : std::optional<std::string>(makeRequest().url))) {
        return failed({F::NotHTTPS{}});
    }
    if (*response.statusCode != 200) {
        return failed({F::HttpStatus{*response.statusCode}});
    }
    // Exactly 65536 bytes still pass; 65537 do not.
    if (static_cast<std::int64_t>(response.body.size()) > maxResponseBytes) {
        return failed({F::TooLarge{static_cast<std::int64_t>(response.body.size())}});
    }
    // Stops that the parser skipped do not fail the fetch: the document is accepted and its bytes
    // are stored as received.
    const std::optional<StatusList::Parsed> parsed = StatusList::parse(response.body);
    if (!parsed) {
        return failed({F::InvalidContent{}});
    }
    std::error_code error;
    // The return value is false when the folder already exists, so only the error code tells a
    // failure.
    std::filesystem::create_directories(m_storeURL.parent_path(), error);
    if (error) {
        return failed({F::StoreFailed{error.message()}});
    }
    if (const auto writeFailure = support::writeFileAtomically(m_storeURL, response.body)) {
        return failed({F::StoreFailed{std::generic_category().message(writeFailure->error)}});
    }
    return {StatusFetchResult::Updated{parsed->list.serial}};
}

std::optional<Bytes> StatusListFetcher::loadStored() const {
    // No file there, also when a file stands where a folder of the path belongs.
    struct stat status {};
    // Having no stored copy is an ordinary state and returns without a log line. Other stat errors
    // fall through to open, whose own failure is then logged.
    if (::stat(m_storeURL.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return std::nullopt;
    }
    const auto unreadable = [](int error) -> std::optional<Bytes> {
        statusLog.error("stored status.json unreadable: %{public}s", std::generic_category().message(error));
        return std::nullopt;
    };
    const support::UniqueFd fd(::open(m_storeURL.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return unreadable(errno);
    }
    Bytes content;
    std::byte buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before it delivered anything, so it is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            // What was read so far is dropped, so the caller gets the whole file or nothing.
            return unreadable(errno);
        }
        // Zero means end of file. An empty file therefore returns empty bytes, not nothing.
        if (n == 0) {
            return content;
        }
        content.insert(content.end(), buffer, buffer + n);
    }
}

}  // namespace tolvane::gate
