#include "gate/MakerSite.h"

#ifndef BRISMA_MAKER_HOST
#error "BRISMA_MAKER_HOST must name the maker's web host"
#endif

namespace tolvane::gate {

const std::string& statusListEndpoint() {
    static const std::string url = std::string("https://") + BRISMA_MAKER_HOST + "/brisma/status.json";
    return url;
}

const std::string& productPageURL() {
    static const std::string url = std::string("https://") + BRISMA_MAKER_HOST + "/brisma/";
    return url;
}

}  // namespace tolvane::gate
