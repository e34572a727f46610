/*
 * Reads through stream buffer iterators, which skip no whitespace; a failed open yields an empty
 * string.
 */
#include "support/FileContent.h"

#include <fstream>
#include <iterator>

namespace tolvane::testsupport {

std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tolvane::testsupport
