/*
 * Checks how a caught error turns into one line of text and which links count as openable.
 */
#include "views/shared/ErrorDescription.h"
#include "views/shared/WebLinks.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane::views {
namespace {

// Declared inside the project's namespace, so its bare type name goes before the message;
// std::runtime_error gives the message alone.
struct SampleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(ErrorDescriptionTest, NamesOurOwnTypesAndKeepsTheMessage) {
    EXPECT_EQ(errorDescription(SampleError("rootNotFound")), QStringLiteral("SampleError: rootNotFound"));
    EXPECT_EQ(errorDescription(std::runtime_error("disk full")), QStringLiteral("disk full"));
    EXPECT_EQ(errorDescription(std::make_exception_ptr(SampleError("x"))), QStringLiteral("SampleError: x"));
    // A thrown int carries no message, so a fixed text takes its place.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
}

TEST(WebLinksTest, OnlyAbsoluteHttpsLinksOpen) {
    EXPECT_TRUE(isOpenableWebLink(QUrl(QStringLiteral("https://brisma.example/brisma/"))));
    EXPECT_FALSE(isOpenableWebLink(QUrl(QStringLiteral("http://brisma.example/"))));
    EXPECT_FALSE(isOpenableWebLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    // The scheme is right but no host follows, so checking the scheme alone would not do.
    EXPECT_FALSE(isOpenableWebLink(QUrl(QStringLiteral("https:relative"))));
    EXPECT_FALSE(isOpenableWebLink(QUrl(QStringLiteral("javascript:alert(1)"))));
}

}  // namespace
}  // namespace tolvane::views
