// The main flow of a run: the phases top to bottom (app/main_flow.cpp),
// called by main (app/main.cpp).
#pragma once

namespace lexmill {

// The whole program: returns the process's exit status.
int main_flow(int argc, const char* const* argv);

} // namespace lexmill
