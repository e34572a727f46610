#pragma once
// The typed failures of registration, bookmarks, the search and the count.
// They carry no text for the user: callers word what the user sees.

#include <exception>
#include <filesystem>
#include <string>

namespace tolvane::registration {

// A search or count stopped because its stop token was triggered; no
// partial result is returned.
class OperationCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "OperationCancelled"; }
};

// A walk under a search or a count met a failure that says nothing about
// one entry (out of descriptors or memory, an I/O error): going on would
// return a silently shortened result.
class TreeWalkError : public std::exception {
public:
    TreeWalkError(int error, std::filesystem::path path) : m_error(error), m_path(std::move(path)) {}
    [[nodiscard]] int error() const { return m_error; }
    // Where it happened.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] const char* what() const noexcept override { return "TreeWalkError"; }

private:
    int m_error;
    std::filesystem::path m_path;
};

class BookmarkError : public std::exception {
public:
    enum class Kind { creationFailed, resolutionFailed };

    BookmarkError(Kind kind, std::string reason) : m_kind(kind), m_reason(std::move(reason)) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    // The full description of the underlying failure ("step: errno=N (...)").
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] const char* what() const noexcept override {
        return m_kind == Kind::creationFailed ? "BookmarkError.creationFailed" : "BookmarkError.resolutionFailed";
    }
    friend bool operator==(const BookmarkError& a, const BookmarkError& b) {
        return a.m_kind == b.m_kind && a.m_reason == b.m_reason;
    }

private:
    Kind m_kind;
    std::string m_reason;
};

class FileSystemSearchError : public std::exception {
public:
    // rootPermissionDenied: the root is a folder this user may not list.
    enum class Kind { rootNotFound, rootNotADirectory, rootPermissionDenied };

    FileSystemSearchError(Kind kind, std::filesystem::path root) : m_kind(kind), m_root(std::move(root)) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] const char* what() const noexcept override {
        switch (m_kind) {
        case Kind::rootNotFound: return "FileSystemSearchError.rootNotFound";
        case Kind::rootNotADirectory: return "FileSystemSearchError.rootNotADirectory";
        case Kind::rootPermissionDenied: return "FileSystemSearchError.rootPermissionDenied";
        }
        return "FileSystemSearchError";
    }
    friend bool operator==(const FileSystemSearchError& a, const FileSystemSearchError& b) {
        return a.m_kind == b.m_kind && a.m_root == b.m_root;
    }

private:
    Kind m_kind;
    std::filesystem::path m_root;
};

class FolderFileCounterError : public std::exception {
public:
    enum class Kind { notFound, notADirectory };

    FolderFileCounterError(Kind kind, std::filesystem::path folder) : m_kind(kind), m_folder(std::move(folder)) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    [[nodiscard]] const char* what() const noexcept override {
        return m_kind == Kind::notFound ? "FolderFileCounterError.notFound" : "FolderFileCounterError.notADirectory";
    }
    friend bool operator==(const FolderFileCounterError& a, const FolderFileCounterError& b) {
        return a.m_kind == b.m_kind && a.m_folder == b.m_folder;
    }

private:
    Kind m_kind;
    std::filesystem::path m_folder;
};

}  // namespace tolvane::registration
