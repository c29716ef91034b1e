/*
 * Finds a front-end file compiled into the program by its exact path, decompresses it with Brotli
 * in a single call, and pairs it with a content type chosen from its suffix.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>

#include "embedded_files.hpp"

namespace mirvane {
namespace {

std::string content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".jpg")) return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  for (const EmbeddedFile& file : embedded_files) {
    if (path != file.path) continue;
    std::string bytes(file.original_size, '\0');
    std::size_t decoded_size = bytes.size();
    const auto result = BrotliDecoderDecompress(file.size, file.data, &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    // A decoded length other than the recorded original size counts as failure, not as a short
    // asset.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.original_size)
      return std::nullopt;
    return Asset{std::move(bytes), content_type_of(path)};
  }
  return std::nullopt;
}

}  // namespace mirvane
