// Constructors and text setters of the four models: text fields hold valid
// UTF-8 whatever bytes the caller passes (file names need not be UTF-8).

#include "models/CompressionLog.h"
#include "models/FileSnapshot.h"
#include "models/IncompressibleFile.h"
#include "models/RegisteredItem.h"
#include "support/Utf8Text.h"

namespace tolvane::models {

namespace {

std::optional<std::string> validOptional(const std::optional<std::string>& text) {
    return text ? std::optional<std::string>(support::validUtf8(*text)) : std::nullopt;
}

}  // namespace

RegisteredItem::RegisteredItem(RegisteredItemFields fields) : PersistentModel(std::move(fields)) {
    auto& f = initialValues();
    f.id = support::validUtf8(f.id);
    f.kind = support::validUtf8(f.kind);
    f.displayName = support::validUtf8(f.displayName);
    f.notes = validOptional(f.notes);
}
void RegisteredItem::setId(const std::string& value) {
    set(&RegisteredItemFields::id, support::validUtf8(value));
}
void RegisteredItem::setKind(const std::string& value) {
    set(&RegisteredItemFields::kind, support::validUtf8(value));
}
void RegisteredItem::setDisplayName(const std::string& value) {
    set(&RegisteredItemFields::displayName, support::validUtf8(value));
}
void RegisteredItem::setNotes(const std::optional<std::string>& value) {
    set(&RegisteredItemFields::notes, validOptional(value));
}

FileSnapshot::FileSnapshot(FileSnapshotFields fields) : PersistentModel(std::move(fields)) {
    auto& f = initialValues();
    f.id = support::validUtf8(f.id);
    f.relativePath = support::validUtf8(f.relativePath);
    f.algorithm = validOptional(f.algorithm);
}
void FileSnapshot::setRelativePath(const std::string& value) {
    set(&FileSnapshotFields::relativePath, support::validUtf8(value));
}
void FileSnapshot::setAlgorithm(const std::optional<std::string>& value) {
    set(&FileSnapshotFields::algorithm, validOptional(value));
}

CompressionLog::CompressionLog(CompressionLogFields fields) : PersistentModel(std::move(fields)) {
    auto& f = initialValues();
    f.id = support::validUtf8(f.id);
    f.operation = support::validUtf8(f.operation);
    f.targetPath = support::validUtf8(f.targetPath);
    f.algorithm = support::validUtf8(f.algorithm);
    f.errorMessage = validOptional(f.errorMessage);
}
void CompressionLog::setOperation(const std::string& value) {
    set(&CompressionLogFields::operation, support::validUtf8(value));
}
void CompressionLog::setTargetPath(const std::string& value) {
    set(&CompressionLogFields::targetPath, support::validUtf8(value));
}
void CompressionLog::setAlgorithm(const std::string& value) {
    set(&CompressionLogFields::algorithm, support::validUtf8(value));
}
void CompressionLog::setErrorMessage(const std::optional<std::string>& value) {
    set(&CompressionLogFields::errorMessage, validOptional(value));
}

IncompressibleFile::IncompressibleFile(IncompressibleFileFields fields) : PersistentModel(std::move(fields)) {
    auto& f = initialValues();
    f.targetPath = support::validUtf8(f.targetPath);
}
void IncompressibleFile::setTargetPath(const std::string& value) {
    set(&IncompressibleFileFields::targetPath, support::validUtf8(value));
}

}  // namespace tolvane::models
