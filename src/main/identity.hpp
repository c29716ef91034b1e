#pragma once

namespace mirvane {

inline constexpr const char* application_id = "com.brinvoss.mirvane";

// Label of the one window; the page bridge looks it up by this.
inline constexpr const char* main_window_label = "main";

}  // namespace mirvane
