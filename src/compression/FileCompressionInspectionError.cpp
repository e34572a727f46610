/*
 * Makes the errors thrown while a file's compression state is read, each through a named factory
 * that fills the values its kind carries and leaves the others empty. The constructor renders the
 * Japanese text once, so what() can return a pointer into the stored string without building
 * anything.
 */
#include "compression/FileCompressionInspectionError.h"

#include <utility>

namespace tolvane::compression {

namespace {

// Paths are shown as they are, not percent-encoded.
std::string describe(FileCompressionInspectionError::Kind kind, const std::filesystem::path& url,
                     const std::string& detail) {
    using Kind = FileCompressionInspectionError::Kind;
    switch (kind) {
    case Kind::fileNotFound: return "ファイルが見つかりません: " + url.native();
    case Kind::decmpfsHeaderInvalid: return "decmpfs ヘッダが不正: " + detail;
    case Kind::ioError: return "I/O エラー: " + detail + "\nパス: " + url.native();
    case Kind::decmpfsHeaderMissingDespiteFlag: return "圧縮フラグが立っていますが decmpfs ヘッダが見つかりません。";
    }
    // Reached only by a value outside the four kinds; the text is then empty.
    return {};
}

}  // namespace

// m_text is rendered from the members, since the parameters are moved from by then. This needs
// m_text to stay declared last in the class: members are initialised in declaration order.
FileCompressionInspectionError::FileCompressionInspectionError(Kind kind, std::filesystem::path url, std::string detail)
    : m_kind(kind), m_url(std::move(url)), m_detail(std::move(detail)), m_text(describe(m_kind, m_url, m_detail)) {}

FileCompressionInspectionError FileCompressionInspectionError::fileNotFound(std::filesystem::path url) {
    return {Kind::fileNotFound, std::move(url), {}};
}

FileCompressionInspectionError FileCompressionInspectionError::decmpfsHeaderInvalid(std::string reason) {
    return {Kind::decmpfsHeaderInvalid, {}, std::move(reason)};
}

FileCompressionInspectionError FileCompressionInspectionError::ioError(std::filesystem::path url, std::string detail) {
    return {Kind::ioError, std::move(url), std::move(detail)};
}

FileCompressionInspectionError FileCompressionInspectionError::decmpfsHeaderMissingDespiteFlag() {
    return {Kind::decmpfsHeaderMissingDespiteFlag, {}, {}};
}

}  // namespace tolvane::compression
