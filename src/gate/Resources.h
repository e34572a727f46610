#pragma once
// Files compiled into the program from src/gate/resources/.

#include <span>

namespace tolvane::gate::resources {

[[nodiscard]] std::span<const unsigned char> statusJson();

}  // namespace tolvane::gate::resources
