// Reading a child's output line by line against a deadline, over a real pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "line_reader.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end = daemon::Fd(ends[0]);
    write_end = daemon::Fd(ends[1]);
  }
  void write(std::string_view text) {
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  daemon::Fd read_end, write_end;
};

TEST(LineReader, LinesThenTheRestThenTheEnd) {
  Pipe pipe;
  LineReader reader(std::move(pipe.read_end));
  pipe.write("one\ntwo\nthree");
  pipe.write_end.close();
  EXPECT_EQ(reader.read_line(), "one\n");
  EXPECT_EQ(reader.read_line(1s), "two\n");
  EXPECT_EQ(reader.read_line(), "three");
  EXPECT_EQ(reader.read_line(), std::nullopt);
  EXPECT_TRUE(reader.ended());
}

// A writer that pauses mid-line: the part read before the time ran out is the start of the
// line the next call returns, not lost.
TEST(LineReader, APartialLineOutlivesATimeout) {
  Pipe pipe;
  LineReader reader(std::move(pipe.read_end));
  pipe.write("first ha");
  EXPECT_EQ(reader.read_line(50ms), std::nullopt);
  EXPECT_FALSE(reader.ended());
  pipe.write("lf\nsecond");
  EXPECT_EQ(reader.read_line(50ms), "first half\n");
  EXPECT_EQ(reader.read_line(50ms), std::nullopt);
  EXPECT_EQ(reader.take_rest(), "second");
  pipe.write_end.close();
  EXPECT_EQ(reader.read_line(50ms), std::nullopt);
  EXPECT_TRUE(reader.ended());
}

// A readable interrupt ends the wait at once; what was read so far is kept.
TEST(LineReader, AnInterruptEndsTheWait) {
  Pipe pipe, interrupt;
  LineReader reader(std::move(pipe.read_end));
  pipe.write("no end");
  interrupt.write("x");
  EXPECT_EQ(reader.read_line(std::nullopt, interrupt.read_end), std::nullopt);
  EXPECT_FALSE(reader.ended());
  pipe.write(" yet\n");
  EXPECT_EQ(reader.read_line(std::nullopt, interrupt.read_end), "no end yet\n");
}

}  // namespace
}  // namespace mirvane
