#pragma once

#include <string>

namespace mirvane {

// Hands the URL to the system browser; not waited for, failures ignored.
void open_external(const std::string& url);

}  // namespace mirvane
