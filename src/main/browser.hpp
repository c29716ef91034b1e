#pragma once

#include <string>

namespace mirvane {

// Hands the URL to the system browser; not waited for. A URL too long to pass on, or an
// opener that cannot be started, is logged.
void open_external(const std::string& url);

}  // namespace mirvane
