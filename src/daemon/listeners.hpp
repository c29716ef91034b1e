#pragma once

#include <cstdint>
#include <string_view>

namespace mirvane::daemon {

// Who listens on a loopback port, as the kernel's socket tables show it.
enum class Listener { Ours, Others, None };

// `tables` is the text of /proc/net/tcp, of /proc/net/tcp6, or of both one after the other.
// Looks at the LISTEN entries for `port` on the addresses that a connection to 127.0.0.1
// reaches: 127.0.0.1 and 0.0.0.0, and in tcp6 ::ffff:127.0.0.1 and ::. Others when any of
// them belongs to another user than `uid`; Ours when there is one and all are `uid`'s.
Listener loopback_listener(std::string_view tables, std::uint16_t port, unsigned uid);

}  // namespace mirvane::daemon
