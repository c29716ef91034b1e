#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirvane {

// One Brotli-compressed front-end file, generated into the build at compile time.
struct EmbeddedFile {
  const char* path;  // "/index.html"
  const std::uint8_t* data;
  std::size_t size;
  std::size_t original_size;
};

extern const std::span<const EmbeddedFile> embedded_files;

}  // namespace mirvane
