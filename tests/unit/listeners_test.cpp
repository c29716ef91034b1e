// Who listens on a loopback port, read from the kernel's socket tables.
#include <gtest/gtest.h>

#include "daemon/listeners.hpp"

namespace mirvane {
namespace {

using daemon::Listener;

// Lines as /proc/net/tcp and /proc/net/tcp6 print them (little-endian words); port 0x1F90
// is 8080, and the user asking is 1000.
const std::string tcp_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
// Builds one IPv4 row in the table's column layout: only the local address, the state and the uid
// vary, while the remote address, queues, timers and inode are fixed filler, so each row exercises
// just the fields the parser decides on.
std::string tcp(const std::string& local, const std::string& state, const std::string& uid) {
  return "   0: " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 389521 1 "
         "00000000891ea533 100 0 0 10 0\n";
}
// The IPv6 counterpart of tcp: addresses are 32 hex digits, and the same three fields are the only
// ones that vary.
std::string tcp6(const std::string& local, const std::string& state, const std::string& uid) {
  return "   0: " + local + " 00000000000000000000000000000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 41230 1 "
         "0000000000000000 100 0 0 10 0\n";
}
const std::string v6_any = "00000000000000000000000000000000";
const std::string v6_mapped_loopback = "0000000000000000FFFF00000100007F";
const std::string v6_loopback = "00000000000000000000000001000000";  // ::1

TEST(LoopbackListener, FromTheSocketTables) {
  struct Row {
    const char* name;
    std::string tables;
    Listener expected;
  };
  // Tables may hold several rows: a listener of another uid outweighs one of ours, and connections
  // on the port are passed over. Malformed input expects None rather than a failure.
  const Row rows[] = {
      {"ours on 127.0.0.1", tcp_header + tcp("0100007F:1F90", "0A", "1000"), Listener::Ours},
      {"ours on 0.0.0.0", tcp("00000000:1F90", "0A", "1000"), Listener::Ours},
      {"another user's on 127.0.0.1", tcp("0100007F:1F90", "0A", "0"), Listener::Others},
      {"another user's on 0.0.0.0", tcp("00000000:1F90", "0A", "65534"), Listener::Others},
      {"another user's on ::", tcp6(v6_any + ":1F90", "0A", "1001"), Listener::Others},
      {"another user's on ::ffff:127.0.0.1", tcp6(v6_mapped_loopback + ":1F90", "0A", "0"),
       Listener::Others},
      {"ours on ::", tcp6(v6_any + ":1F90", "0A", "1000"), Listener::Ours},
      {"::1 is not reached by 127.0.0.1", tcp6(v6_loopback + ":1F90", "0A", "0"), Listener::None},
      {"127.0.0.2 is not reached", tcp("0200007F:1F90", "0A", "0"), Listener::None},
      {"another port", tcp("0100007F:1F91", "0A", "0"), Listener::None},
      {"a connection, not a listener", tcp("0100007F:1F90", "01", "0"), Listener::None},
      {"one of two listeners is another user's",
       tcp("0100007F:1F90", "0A", "1000") + tcp6(v6_any + ":1F90", "0A", "0"), Listener::Others},
      {"ours among others' connections",
       tcp("0100007F:1F90", "06", "0") + tcp("0100007F:1F90", "0A", "1000"), Listener::Ours},
      {"empty tables", "", Listener::None},
      {"only the header", tcp_header, Listener::None},
      {"a cut line", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000\n", Listener::None},
      {"a uid that is not a number", tcp("0100007F:1F90", "0A", "x"), Listener::None},
      {"a port that is not hex", tcp("0100007F:1G90", "0A", "0"), Listener::None},
  };
  // Every row asks about port 8080 on behalf of uid 1000, so "ours" means uid 1000 and any other
  // uid is Others.
  for (const Row& row : rows)
    EXPECT_EQ(daemon::loopback_listener(row.tables, 8080, 1000), row.expected) << row.name;
}

}  // namespace
}  // namespace mirvane
