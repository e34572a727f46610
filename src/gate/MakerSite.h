#pragma once
// Addresses on the maker's web site. The host is a build setting
// (BRISMA_MAKER_HOST); the paths are fixed.

#include <string>

namespace tolvane::gate {

// https://<host>/brisma/status.json
[[nodiscard]] const std::string& statusListEndpoint();

// https://<host>/brisma/: the fallback link of the newer-version notices and
// the page the Help menu's feedback entry opens.
[[nodiscard]] const std::string& productPageURL();

}  // namespace tolvane::gate
