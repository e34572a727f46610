#include "gate/LineWriter.h"

#include <cerrno>
#include <string>
#include <unistd.h>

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
    // One write; the loop only finishes what a pipe accepted in part.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_standardErrorFd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere left to report it
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace tolvane::gate
