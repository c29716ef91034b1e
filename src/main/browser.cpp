#include "browser.hpp"

#include <memory>

#include "child.hpp"
#include "daemon/os.hpp"
#include "detached.hpp"
#include "log.hpp"

namespace mirvane {
namespace {

// The system browser opener, by platform.
const char* browser_opener(daemon::Os os) {
  return os == daemon::Os::Mac ? "open" : "xdg-open";
}

// The longest single argument the system passes to a program (Linux: 32 pages, with its NUL).
constexpr std::size_t longest_argument = 32 * 4096 - 1;

}  // namespace

void open_external(const std::string& url) {
  // The address itself stays out of the log: it may carry anything.
  if (url.size() > longest_argument) {
    log("did not open a link in the browser: its address is " + std::to_string(url.size()) +
        " bytes long, more than the system can pass on");
    return;
  }
  auto started = Child::spawn({browser_opener(daemon::built_os), {url}},
                              {Stream::Inherit, Stream::Inherit, Stream::Inherit}, false);
  if (const int* error = std::get_if<int>(&started)) {
    log(std::string("could not open a link in the browser: ") + browser_opener(daemon::built_os) +
        ": " + os_error_text(*error));
    return;
  }
  auto* child = std::get_if<Child>(&started);
  // Reap it in the background so no zombie is left.
  start_detached([opened = std::make_shared<Child>(std::move(*child))] {
    opened->reap(Child::Wait::UntilEnded);
  });
}

}  // namespace mirvane
