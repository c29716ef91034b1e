#include "browser.hpp"

#include <memory>

#include "child.hpp"
#include "daemon/os.hpp"
#include "detached.hpp"

namespace mirvane {
namespace {

// The system browser opener, by platform.
const char* browser_opener(daemon::Os os) {
  return os == daemon::Os::Mac ? "open" : "xdg-open";
}

}  // namespace

void open_external(const std::string& url) {
  auto started = Child::spawn({browser_opener(daemon::built_os), {url}},
                              {Stream::Inherit, Stream::Inherit, Stream::Inherit}, false);
  auto* child = std::get_if<Child>(&started);
  if (child == nullptr) return;
  // Reap it in the background so no zombie is left.
  start_detached([opened = std::make_shared<Child>(std::move(*child))] {
    opened->reap(Child::Wait::UntilEnded);
  });
}

}  // namespace mirvane
