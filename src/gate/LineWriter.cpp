#include "gate/LineWriter.h"

#include "support/WriteAll.h"

#include <span>
#include <string>

namespace tolvane::gate {

void LineWriter::writeLine(std::string_view text, Stream stream) const {
    if (stream == Stream::standardOutput) {
        std::fwrite(text.data(), 1, text.size(), m_standardOutput);
        std::fputc('\n', m_standardOutput);
        return;
    }
    // Lines already given to standard output go first, so that a log that
    // takes both streams (cron's "2>&1") shows the lines in the order written.
    std::fflush(m_standardOutput);
    std::string line(text);
    line += '\n';
    // One write; writeAll only finishes what a pipe accepted in part. A
    // failure has nowhere left to be reported.
    [[maybe_unused]] const int error = support::writeAll(m_standardErrorFd, std::as_bytes(std::span(line)));
}

}  // namespace tolvane::gate
