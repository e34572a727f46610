#pragma once
// Why a file's compression state could not be read. Carries the user's text
// (Japanese) as localizedDescription(), which what() returns too.

#include <exception>
#include <filesystem>
#include <string>

namespace tolvane::compression {

class FileCompressionInspectionError : public std::exception {
public:
    enum class Kind {
        fileNotFound,                     // url
        decmpfsHeaderInvalid,             // detail = the header error's textual form
        ioError,                          // url, detail = "<step>: errno=<n>"
        decmpfsHeaderMissingDespiteFlag,  // no payload
    };

    [[nodiscard]] static FileCompressionInspectionError fileNotFound(std::filesystem::path url);
    [[nodiscard]] static FileCompressionInspectionError decmpfsHeaderInvalid(std::string reason);
    [[nodiscard]] static FileCompressionInspectionError ioError(std::filesystem::path url, std::string detail);
    [[nodiscard]] static FileCompressionInspectionError decmpfsHeaderMissingDespiteFlag();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    // The reason of decmpfsHeaderInvalid, the detail of ioError.
    [[nodiscard]] const std::string& detail() const { return m_detail; }

    [[nodiscard]] const std::string& localizedDescription() const { return m_text; }
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

    bool operator==(const FileCompressionInspectionError& other) const {
        return m_kind == other.m_kind && m_url == other.m_url && m_detail == other.m_detail;
    }

private:
    FileCompressionInspectionError(Kind kind, std::filesystem::path url, std::string detail);

    Kind m_kind;
    std::filesystem::path m_url;
    std::string m_detail;
    std::string m_text;
};

}  // namespace tolvane::compression
