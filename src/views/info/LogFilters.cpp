/*
 * Gives the two history filters their raw values, labels and tests against a row. Raw values
 * identify a choice, so the lookups are the inverse of rawValue, while labels are only for
 * display. The value "all" passes every row in both filters.
 */
#include "views/info/LogFilters.h"

namespace tolvane::views {

// These texts must stay distinct within a filter, because the lookup returns the first case that
// matches. They also match the operation names compared in passes.
QString rawValue(OperationFilter filter) {
    switch (filter) {
    case OperationFilter::all: return QStringLiteral("all");
    case OperationFilter::compress: return QStringLiteral("compress");
    case OperationFilter::decompress: return QStringLiteral("decompress");
    }
    return {};
}

QString rawValue(ResultFilter filter) {
    switch (filter) {
    case ResultFilter::all: return QStringLiteral("all");
    case ResultFilter::success: return QStringLiteral("success");
    case ResultFilter::failure: return QStringLiteral("failure");
    }
    return {};
}

QString label(OperationFilter filter) {
    switch (filter) {
    case OperationFilter::all: return QStringLiteral("全て");
    case OperationFilter::compress: return QStringLiteral("圧縮");
    case OperationFilter::decompress: return QStringLiteral("解除");
    }
    return {};
}

QString label(ResultFilter filter) {
    switch (filter) {
    case ResultFilter::all: return QStringLiteral("全て");
    case ResultFilter::success: return QStringLiteral("成功");
    case ResultFilter::failure: return QStringLiteral("失敗");
    }
    return {};
}

// Compares exactly, with case: "compress" is found, "Compress" is not, and an unknown text gives
// none instead of a default.
std::optional<OperationFilter> operationFilterFromRaw(QStringView raw) {
    for (const OperationFilter filter : allOperationFilters) {
        if (rawValue(filter) == raw) {
            return filter;
        }
    }
    return std::nullopt;
}

// Searches the offered cases only, so a new enumerator must be added to allResultFilters as well.
std::optional<ResultFilter> resultFilterFromRaw(QStringView raw) {
    for (const ResultFilter filter : allResultFilters) {
        if (rawValue(filter) == raw) {
            return filter;
        }
    }
    return std::nullopt;
}

// A row whose operation is neither of the two names passes under "all" alone.
bool passes(OperationFilter filter, const LogRow& row) {
    switch (filter) {
    case OperationFilter::all: return true;
    case OperationFilter::compress: return row.operation == "compress";
    case OperationFilter::decompress: return row.operation == "decompress";
    }
    // A value outside the enumerators hides nothing.
    return true;
}

bool passes(ResultFilter filter, const LogRow& row) {
    switch (filter) {
    case ResultFilter::all: return true;
    case ResultFilter::success: return row.success;
    case ResultFilter::failure: return !row.success;
    }
    return true;
}

}  // namespace tolvane::views
