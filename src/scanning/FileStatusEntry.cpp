/*
 * Returns the error text by reference, with a shared empty string for other cases.
 */
#include "scanning/FileStatusEntry.h"

namespace tolvane::scanning {

const std::string& FileStatusEntry::errorMessage() const {
    static const std::string none;
    const auto* message = std::get_if<1>(&m_value);
    return message != nullptr ? *message : none;
}

}  // namespace tolvane::scanning
