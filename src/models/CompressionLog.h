#pragma once
// One history entry of a compress or decompress operation.

#include "models/PersistentModel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::models {

struct CompressionLogFields {
    std::string id;
    Date executedAt;
    std::string operation;   // "compress" or "decompress"
    std::string targetPath;  // text form of the path (Text.h)
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;
    std::string algorithm;  // "LZFSE", ..., or "-"
    std::int64_t durationMs = 0;
    bool success = false;
    std::optional<std::string> errorMessage;
};

class CompressionLog : public PersistentModel<CompressionLog, CompressionLogFields> {
public:
    enum class Field {
        id,
        executedAt,
        operation,
        targetPath,
        sizeBefore,
        sizeAfter,
        algorithm,
        durationMs,
        success,
        errorMessage
    };

    explicit CompressionLog(CompressionLogFields fields);

    [[nodiscard]] const std::string& id() const { return values().id; }
    [[nodiscard]] Date executedAt() const { return values().executedAt; }
    [[nodiscard]] const std::string& operation() const { return values().operation; }
    [[nodiscard]] const std::string& targetPath() const { return values().targetPath; }
    [[nodiscard]] std::int64_t sizeBefore() const { return values().sizeBefore; }
    [[nodiscard]] std::int64_t sizeAfter() const { return values().sizeAfter; }
    [[nodiscard]] const std::string& algorithm() const { return values().algorithm; }
    [[nodiscard]] std::int64_t durationMs() const { return values().durationMs; }
    [[nodiscard]] bool success() const { return values().success; }
    [[nodiscard]] const std::optional<std::string>& errorMessage() const { return values().errorMessage; }

    void setExecutedAt(Date value) { set(&CompressionLogFields::executedAt, value); }
    void setOperation(const std::string& value);
    void setTargetPath(const std::string& value);
    void setSizeBefore(std::int64_t value) { set(&CompressionLogFields::sizeBefore, value); }
    void setSizeAfter(std::int64_t value) { set(&CompressionLogFields::sizeAfter, value); }
    void setAlgorithm(const std::string& value);
    void setDurationMs(std::int64_t value) { set(&CompressionLogFields::durationMs, value); }
    void setSuccess(bool value) { set(&CompressionLogFields::success, value); }
    void setErrorMessage(const std::optional<std::string>& value);
};

}  // namespace tolvane::models
