/*
 * Turns a caught exception into display text, adding the demangled class name for types under
 * tolvane::.
 */
#include "views/shared/ErrorDescription.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace tolvane::views {

namespace {

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const bool ours = name.rfind("tolvane::", 0) == 0;
    if (!ours)
        return {};
    // tolvane::views::ParseError would become ParseError.
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

QString errorDescription(const std::exception& error) {
    const QString message = QString::fromUtf8(error.what());
    // typeid on a reference to a polymorphic class gives the thrown type, not std::exception.
    const std::string type = unqualifiedTypeName(typeid(error));
    if (type.empty())
        return message;
    return QString::fromStdString(type) + QStringLiteral(": ") + message;
}

QString errorDescription(std::exception_ptr error) {
    try {
        // A null pointer must not be rethrown; it ends as "unknown error", as does a thrown value
        // not derived from std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

}  // namespace tolvane::views
