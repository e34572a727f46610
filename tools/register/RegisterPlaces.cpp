// brisma-register [--no-subfolders] PATH...
//
// Registers files and folders in the store of the data directory
// ($XDG_DATA_HOME/Tolvane), as the window's add panel would: the same
// duplicate and child rules, the same bookmarks. Folders include their
// subfolders unless --no-subfolders is given. A helper for scripts and
// demos; it prints one line per path and exits 1 when any path failed.

#include "app/AppContext.h"
#include "app/UserDefaults.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/Errors.h"
#include "registration/RegistrationCoordinator.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace tolvane;

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

std::string failureText(const registration::RegistrationFailed& failed) {
    try {
        std::rethrow_exception(failed.error);
    } catch (const registration::BookmarkError& error) {
        return std::string(error.what()) + ": " + error.reason();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool includeSubfolders = true;
    std::vector<std::filesystem::path> places;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--no-subfolders") {
            includeSubfolders = false;
        } else if (argument == "-h" || argument == "--help") {
            printLine("usage: brisma-register [--no-subfolders] PATH...");
            return 0;
        } else {
            places.emplace_back(argv[i]);
        }
    }
    if (places.empty()) {
        std::fputs("usage: brisma-register [--no-subfolders] PATH...\n", stderr);
        return 2;
    }

    app::configureUserDefaults();
    auto opened = app::openStore();
    if (const auto* failure = std::get_if<std::string>(&opened)) {
        std::fputs(app::storeFailureLine(*failure).c_str(), stderr);
        return 1;
    }
    auto container = std::get<std::shared_ptr<models::ModelContainer>>(std::move(opened));
    models::ModelContext& context = container->mainContext();
    std::vector<registration::PlaceRequest> requests;
    requests.reserve(places.size());
    for (const auto& place : places) {
        std::error_code error;
        const bool isFolder = std::filesystem::is_directory(std::filesystem::symlink_status(place, error));
        const auto kind = isFolder ? registration::ItemKind::folder : registration::ItemKind::file;
        requests.push_back({std::filesystem::absolute(place), kind, isFolder && includeSubfolders});
    }
    // One transaction for all of them: the store is read and saved once.
    const auto outcomes = registration::RegistrationCoordinator().registerPlaces(requests, context);

    int status = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& place = places[i];
        const auto& outcome = outcomes[i];
        if (std::holds_alternative<registration::WillRegister>(outcome)) {
            printLine("registered " + std::string(registration::rawValue(requests[i].kind)) + ": " + place.string());
        } else if (const auto* duplicate = std::get_if<registration::SkipDuplicate>(&outcome)) {
            printLine("already registered: " + duplicate->canonical.string());
        } else if (const auto* child = std::get_if<registration::SkipChildOfRegistered>(&outcome)) {
            printLine("inside registered folder " + child->parent.string() + ": " + place.string());
        } else {
            std::fprintf(stderr, "cannot register %s: %s\n", place.c_str(),
                         failureText(std::get<registration::RegistrationFailed>(outcome)).c_str());
            status = 1;
        }
    }
    return status;
}
