// The embedded front-end files.
#include <gtest/gtest.h>

#include <algorithm>

#include "assets.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

namespace fs = std::filesystem;

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  // Starts past the two-byte start marker; `at + 9 < size` keeps bytes up to at+8, the last one
  // read below, inside the string.
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    // A byte other than 0xFF where a segment should start ends the walk with {0, 0}.
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) break;
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    // Big-endian segment length, which counts its own two bytes but not the two marker bytes.
    const auto length = (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                        static_cast<unsigned char>(bytes[at + 3]);
    if (marker == 0xC0) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
      // In the baseline frame header the height sits at offsets 5 and 6 and the width at 7 and 8;
      // the pair is returned width first.
      return {(byte(7) << 8) | byte(8), (byte(5) << 8) | byte(6)};
    }
    // Skips the two marker bytes plus the segment's length to reach the next marker.
    at += 2 + static_cast<std::size_t>(length);
  }
  return {0, 0};
}

TEST(Assets, TheTwoFilesDecompressToTheFrontEndBytes) {
  const auto page = find_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, testing::read_file(testing::source_dir / "ui/index.html"));
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  const auto picture = find_asset("/tarnix-hero.jpg");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->bytes, testing::read_file(testing::source_dir / "ui/tarnix-hero.jpg"));
  EXPECT_EQ(picture->content_type, "image/jpeg");
  EXPECT_EQ(jpeg_size(picture->bytes), std::make_pair(900, 506));

  // Near-misses that must not resolve: the bare root, a wrong extension, no leading slash, a
  // parent-folder path and an existing image name not embedded here.
  for (const char* other :
       {"/", "/index.htm", "index.html", "/../ui/index.html", "/icons/32x32.png"})
    EXPECT_FALSE(find_asset(other)) << other;
}

TEST(Assets, FrontEndFolderHoldsExactlyTheTwoFiles) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(testing::source_dir / "ui"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Any file added to or removed from ui/ makes this fail.
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "tarnix-hero.jpg"}));
}

}  // namespace
}  // namespace mirvane
