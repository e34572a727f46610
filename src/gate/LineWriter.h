#pragma once
// The headless mode's line writer. Standard output gets the text and a line
// feed as ordinary buffered program output; standard error gets the text with
// a line feed appended in one unbuffered write, so a line reaches a log or
// terminal whole; standard output is flushed first, so the two streams keep
// the order of the lines when they end up in one file. The process must
// leave through exit() (or return from main) so that buffered standard
// output is flushed.

#include <cstdio>
#include <string_view>

namespace tolvane::gate {

class LineWriter {
public:
    enum class Stream { standardOutput, standardError };

    // The process's own standard output and standard error.
    LineWriter() : LineWriter(stdout, 2) {}
    // Other destinations (tests): a stdio stream and a descriptor.
    LineWriter(std::FILE* standardOutput, int standardErrorFd)
        : m_standardOutput(standardOutput), m_standardErrorFd(standardErrorFd) {}

    void writeLine(std::string_view text, Stream stream) const;

private:
    std::FILE* m_standardOutput;
    int m_standardErrorFd;
};

}  // namespace tolvane::gate
