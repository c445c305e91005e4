// The program's entry point: the main flow (app/main_flow.h) under a last
// catch for what is thrown before the trap is armed or after the ending.
#include "app/main_flow.h"
#include "base/signals.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    // The trap takes everything thrown in the run; what comes before it is
    // armed (the console set up) or after the ending must not reach
    // std::terminate either. Caught here, the run's objects are destroyed
    // first, which gives the terminal back, and the program ends as after
    // a trapped memory failure; the texts are fixed, as memory is short.
    int status;
    int shown_on = STDOUT_FILENO;
    try {
        status = lexmill::main_flow(argc, argv, &shown_on);
    } catch (...) {
        static const char row[] = "Exit with errorcode  7 ";
        static const char line[] = "lexmill: error 7: Out of memory\n";
        if (shown_on >= 0)
            (void)!::write(shown_on, row, sizeof row - 1);
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
        status = 7;
    }
    lexmill::end_timer();
    return status;
}
