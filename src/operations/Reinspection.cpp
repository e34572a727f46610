/*
 * Reads the compression state of a list of rows from disk again, on several threads at once, and
 * returns the results as cache updates in row order. reinspectRows cuts the rows into contiguous
 * chunks, and each chunk passes its rows one by one through inspectOne, which turns a failed
 * inspection into an entry instead of letting it end the others. A requested stop ends each chunk
 * before its next row, so the list can then lack rows.
 */
#include "operations/Reinspection.h"

#include "compression/FileCompressionInspector.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace tolvane::operations {

using compression::FileCompressionInspectionError;
using compression::FileCompressionStatus;
using scanning::FileStatusEntry;

namespace {

FileStatusEntry inspectOne(const scanning::DisplayRow& row, const std::set<std::string>& incompressibleRowIDs,
                           const compression::PlaceRoot* place) {
    // The handlers below also protect the threads: an exception that leaves a thread's function
    // ends the process.
    try {
        const std::filesystem::path url(std::string(row.url()));
        compression::FileCompressionInfo info = place != nullptr
                                                    ? compression::FileCompressionInspector::inspect(url, *place)
                                                    : compression::FileCompressionInspector::inspect(url);
        // A file registered on its own is never read against the records,
        // by a scan or here: it shows as it is on disk, offered again.
        if (info.status.kind == FileCompressionStatus::Kind::uncompressed && !row.registeredItemID() &&
            incompressibleRowIDs.contains(std::string(row.id()))) {
            info.status = FileCompressionStatus::incompressible();
        }
        return FileStatusEntry::loaded(info);
    } catch (const FileCompressionInspectionError& error) {
        if (error.kind() == FileCompressionInspectionError::Kind::fileNotFound) {
            return FileStatusEntry::notFound();
        }
        return FileStatusEntry::error(error.localizedDescription());
    } catch (const std::exception& error) {
        return FileStatusEntry::error(error.what());
    }
}

}  // namespace

std::vector<scanning::FileStatusCache::Update> reinspectRows(
    const std::vector<scanning::DisplayRow>& rows, std::int64_t workers,
    const std::set<std::string>& incompressibleRowIDs, std::stop_token stop,
    const std::function<const compression::PlaceRoot*(std::string_view rowID)>& placeOf) {
    if (rows.empty()) {
        return {};
    }
    const std::size_t n = rows.size();
    // Rounding the chunk size up keeps the chunks within the bound: 10 rows for 4 workers give
    // chunks of 3, so 4 chunks, the last with one row. 9 rows for 8 workers give chunks of 2 and
    // only 5 chunks.
    const auto bound = static_cast<std::size_t>(std::clamp<std::int64_t>(workers, 2, 8));
    const std::size_t chunk = std::max<std::size_t>((n + bound - 1) / bound, 1);
    const std::size_t chunks = (n + chunk - 1) / chunk;

    // Each chunk fills its own list; the lists are joined after every
    // thread has ended, so nothing is shared while they run.
    std::vector<std::vector<scanning::FileStatusCache::Update>> results(chunks);
    const auto inspectChunk = [&](std::size_t c) {
        const std::size_t end = std::min(n, (c + 1) * chunk);
        results[c].reserve(end - c * chunk);
        for (std::size_t i = c * chunk; i < end && !stop.stop_requested(); ++i) {
            // Taken before the file is read, so the stamp never claims to be newer than what the
            // read saw.
            const scanning::FileStatusCache::Stamp stamp = scanning::FileStatusCache::nextStamp();
            results[c].push_back({std::string(rows[i].id()),
                                  inspectOne(rows[i], incompressibleRowIDs, placeOf ? placeOf(rows[i].id()) : nullptr),
                                  stamp});
        }
    };
    {
        // A jthread joins when destroyed, so the end of this block is the wait for all chunks.
        std::vector<std::jthread> threads;
        threads.reserve(chunks - 1);
        for (std::size_t c = 1; c < chunks; ++c) {
            threads.emplace_back(inspectChunk, c);
        }
        // The calling thread works through the first chunk itself; a single chunk starts no
        // thread.
        inspectChunk(0);
    }
    std::vector<scanning::FileStatusCache::Update> all;
    all.reserve(n);
    for (auto& list : results) {
        std::move(list.begin(), list.end(), std::back_inserter(all));
    }
    return all;
}

}  // namespace tolvane::operations
