#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirvane {

// A front-end file carried inside the program, decompressed.
struct Asset {
  std::string bytes;
  std::string content_type;
};

// "/index.html" or "/tarnix-hero.jpg"; nothing for any other path.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace mirvane
