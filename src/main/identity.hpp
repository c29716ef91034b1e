#pragma once

namespace mirvane {

inline constexpr const char* product_name = "Mirvane";
inline constexpr const char* version = "0.6.0";
inline constexpr const char* application_id = "com.brinvoss.mirvane";
inline constexpr const char* package_name = "mirvane-desktop";

// Label of the one window; the page bridge looks it up by this.
inline constexpr const char* main_window_label = "main";

}  // namespace mirvane
