// The guardian's messages: read without ever ending the guardian on a bad one.
#include <gtest/gtest.h>

#include "guardian.hpp"

namespace mirvane {
namespace {

TEST(GuardianMessage, OnlyASignAndAProcessGroup) {
  using Message = std::optional<std::pair<char, pid_t>>;
  struct Row {
    const char* line;
    Message message;
  };
  const Row rows[] = {
      {"+1234", Message{{'+', 1234}}},
      {"-7", Message{{'-', 7}}},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"*12", std::nullopt},
      {"+12x", std::nullopt},
      {"+ 12", std::nullopt},
      {"+-12", std::nullopt},
      {"+0", std::nullopt},
      {"+99999999999999999999", std::nullopt},  // std::stol threw here and ended the guardian
      {"Gtk-WARNING **: 12:00: something", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(guardian::parse_message(row.line), row.message) << row.line;
}

}  // namespace
}  // namespace mirvane
