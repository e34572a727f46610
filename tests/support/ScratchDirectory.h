#pragma once
// A fresh private directory for one test (mkdtemp under the temporary
// directory, so tests may run in parallel), removed with everything in it
// when the owner goes, also when the test failed or left unreadable folders.
// Construction throws std::runtime_error when no directory can be made.

#include <filesystem>

namespace tolvane::testsupport {

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace tolvane::testsupport
