// The main flow of a run.
#pragma once

namespace lexmill {

// The whole program: returns the process's exit status.
int lexmill(int argc, const char* const* argv);

} // namespace lexmill
