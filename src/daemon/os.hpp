#pragma once

// Nested in `mirvane` because glibc's <unistd.h> already declares a global daemon().
namespace mirvane::daemon {

// The platform whose rules apply. Every rule that differs by platform takes one of these
// as an argument, so all three platforms' rules run (and are tested) on any host.
enum class Os { Mac, Linux, Windows };

#if defined(__APPLE__)
inline constexpr Os built_os = Os::Mac;
#else
inline constexpr Os built_os = Os::Linux;
#endif

}  // namespace mirvane::daemon
