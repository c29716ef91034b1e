// The save dialog's starting folder and file name.
#include <gtest/gtest.h>

#include <string>

#include "downloads.hpp"

namespace mirvane {
namespace {

// One row of the parameterised test: a short case name used as the test's label, the name a
// download suggests, and the name the save dialog is expected to offer.
struct NameCase {
  const char* name;
  std::string suggested;
  std::string offered;
};

// Lets gtest print a failing case by its short name instead of dumping the struct, whose strings
// can hold control or multi-byte characters that would be unreadable.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class PlainFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlainFileName, KeepsOnlyAPlainName) {
  EXPECT_EQ(plain_file_name(GetParam().suggested), GetParam().offered);
}

// The expectations, case by case: only the part after the last slash or backslash is kept, leading
// dots and outer spaces go, control, direction and invalid bytes are dropped, and a name left
// empty becomes "download". The last row shows that controls are dropped before leading dots are
// stripped. The nul row passes an explicit length of 12 because a literal would stop at the
// embedded nul.
INSTANTIATE_TEST_SUITE_P(
    Downloads, PlainFileName,
    ::testing::Values(
        NameCase{"plain", "report.csv", "report.csv"},
        NameCase{"spaces_inside_kept", "my report.csv", "my report.csv"},
        NameCase{"non_ascii_kept", "r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
        NameCase{"absolute_path", "/etc/cron.d/evil", "evil"},
        NameCase{"climbing_path", "../../.bashrc", "bashrc"},
        NameCase{"backslash_path", "..\\..\\startup\\evil.bat", "evil.bat"},
        NameCase{"trailing_slash", "folder/", "download"}, NameCase{"dot_dot", "..", "download"},
        NameCase{"hidden_file", ".profile", "profile"}, NameCase{"empty", "", "download"},
        NameCase{"only_spaces_and_dots", " . . ", "download"},
        NameCase{"outer_spaces", "  notes.txt  ", "notes.txt"},
        NameCase{"newline_and_tab", "a\nb\tc.txt", "abc.txt"},
        NameCase{"nul_and_escape", std::string("a\0b\x1B[31m.txt", 12), "ab[31m.txt"},
        NameCase{"delete_and_c1_control",
                 "a\x7F"
                 "b\xC2\x85"
                 "c.txt",
                 "abc.txt"},
        NameCase{"right_to_left_override",
                 "invoice\xE2\x80\xAE"
                 "fdp.sh",
                 "invoicefdp.sh"},
        NameCase{"direction_isolate",
                 "a\xE2\x81\xA6"
                 "b.txt",
                 "ab.txt"},
        NameCase{"invalid_utf8_dropped",
                 "a\xFF\xC3"
                 "b.txt",
                 "ab.txt"},
        NameCase{"control_hides_a_leading_dot", "\x01.hidden", "hidden"}));

// 300 one-byte letters are cut to 255 bytes. For two-byte letters the cut falls on a character
// boundary, so the result ends with a whole character and never half of one.
TEST(PlainFileName, LongNamesAreCutAtACharacterWithinTheLimit) {
  EXPECT_EQ(plain_file_name(std::string(300, 'a')), std::string(255, 'a'));
  // 127 two-byte letters are 254 bytes; the 128th would not fit.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  const std::string offered = plain_file_name(accented);
  EXPECT_EQ(offered.size(), 254u);
  EXPECT_EQ(offered.substr(offered.size() - 2), "\xC3\xA9");
}

TEST(SaveFolder, DownloadsWhenItIsAFolderElseHome) {
  // Answers true only for the Downloads path, so a folder that is named but absent, a null value
  // and an empty value all fall back to home.
  const auto folders_are = [](const std::string& path) { return path == "/home/u/Downloads"; };
  struct Row {
    const char* downloads;
    const char* home;
    std::string folder;
  };
  const Row rows[] = {
      {"/home/u/Downloads", "/home/u", "/home/u/Downloads"},
      {"/home/u/Gone", "/home/u", "/home/u"},  // named in user-dirs.dirs, never made
      {nullptr, "/home/u", "/home/u"},
      {"", "/home/u", "/home/u"},
  };
  // The unary plus turns the captureless lambda into a plain function pointer before it is passed
  // to save_folder.
  for (const Row& row : rows)
    EXPECT_EQ(save_folder(row.downloads, row.home, +folders_are), row.folder)
        << (row.downloads ? row.downloads : "(none)");
}

}  // namespace
}  // namespace mirvane
