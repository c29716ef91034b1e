#pragma once

#include <functional>

namespace mirvane {

// Runs `work` on a new detached thread. A thread that cannot be created ends the process
// with status 101: the program cannot go on without its workers.
void start_detached(std::function<void()> work);

}  // namespace mirvane
