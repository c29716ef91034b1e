#include "server_output.hpp"

#include <system_error>
#include <thread>

#include "log.hpp"

namespace mirvane {

void ServerOutput::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line.substr(0, max_bytes));
  bytes_ += lines_.back().size();
  while (lines_.size() > max_lines || bytes_ > max_bytes) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

void ServerOutput::finish() {
  std::lock_guard lock(mutex_);
  done_ = true;
  finished_.notify_all();
}

std::vector<std::string> ServerOutput::lines(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  finished_.wait_for(lock, limit, [&] { return done_; });
  return {lines_.begin(), lines_.end()};
}

void keep_output(LineReader output, std::shared_ptr<ServerOutput> into, daemon::Fd ended) {
  try {
    std::thread([output = std::move(output), ended = std::move(ended), into]() mutable {
      while (auto line = output.read_line(std::nullopt, ended)) into->add(*line);
      if (!output.ended()) {
        // The server has ended, yet something it left running may hold its output open for
        // good: take what it wrote last, for a short while, and stop there.
        const auto until = std::chrono::steady_clock::now() + output_drain;
        for (;;) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(
              until - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          const auto line = output.read_line(left);
          if (!line) break;
          into->add(*line);
        }
        into->add(output.take_rest());
      }
      into->finish();
    }).detach();
  } catch (const std::system_error&) {
    into->finish();
  }
}

std::string log_output(ServerOutput* output) {
  if (output == nullptr) return {};
  const auto lines = output->lines();
  for (const std::string& line : lines) log("tarnix serve said: " + line);
  return lines.empty() ? std::string() : without_terminal_escapes(lines.back());
}

std::string without_terminal_escapes(std::string_view line) {
  constexpr char esc = '\x1b';
  std::string out;
  out.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] != esc) {
      out += line[at++];
      continue;
    }
    ++at;
    if (at >= line.size()) break;
    const char kind = line[at++];
    if (kind == '[') {
      // CSI (colours, cursor moves): parameters and intermediates, then a final byte; a
      // sequence cut short by anything else ends there.
      while (at < line.size() && line[at] >= 0x20 && line[at] <= 0x3F) ++at;
      if (at < line.size() && line[at] >= 0x40 && line[at] <= 0x7E) ++at;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      // A string (a title, a link): up to BEL or ESC \.
      while (at < line.size() && line[at] != '\a' &&
             !(line[at] == esc && at + 1 < line.size() && line[at + 1] == '\\'))
        ++at;
      at += at < line.size() && line[at] == esc ? 2 : 1;
    } else {
      // Two bytes, or intermediates and a final byte (ESC ( B).
      while (kind >= 0x20 && kind <= 0x2F && at < line.size() && line[at] >= 0x20 &&
             line[at] <= 0x2F)
        ++at;
      if (kind >= 0x20 && kind <= 0x2F) ++at;
    }
  }
  return out;
}

std::string with_last_line(const std::string& message, const std::string& last_line) {
  return last_line.empty() ? message : message + "\n" + masked(last_line);
}

}  // namespace mirvane
