// What the detached application handle of the fuzz targets was asked to emit.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzz {

struct Emitted {
  std::string event;
  nlohmann::ordered_json payload;
};

std::vector<Emitted>& emitted();

}  // namespace fuzz
