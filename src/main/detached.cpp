/*
 * Starts work on a detached thread that nothing joins. If the thread cannot be created, it prints
 * the error and leaves through std::_Exit, which skips atexit handlers and static destructors.
 */
#include "detached.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace mirvane {

void start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::_Exit(101);
  }
}

}  // namespace mirvane
