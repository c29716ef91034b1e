#pragma once

namespace mirvane {

// Builds the GTK application, runs its event loop and returns its exit status.
int run_application(char* program_name);

}  // namespace mirvane
