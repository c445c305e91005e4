// The main flow of a run: the phases top to bottom (app/main_flow.cpp),
// called by main (app/main.cpp).
#pragma once

namespace lexmill {

// The whole program: returns the process's exit status. *shown_on is set,
// once the command line is read, to the descriptor the console shows on
// (-1: nowhere), for the row of a failure thrown past the trap.
int main_flow(int argc, const char* const* argv, int* shown_on = nullptr);

} // namespace lexmill
