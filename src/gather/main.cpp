#include "gather/lexmill.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    // The trap takes every failure of the run; what comes before it is armed
    // (the console set up) or after the ending must not reach std::terminate
    // either: caught here, the run's objects are destroyed first, which
    // gives the terminal back, and it ends as a trapped memory failure.
    try {
        return lexmill::lexmill(argc, argv);
    } catch (...) {
        static const char text[] = "Exit with errorcode  7 ";
        (void)!::write(STDOUT_FILENO, text, sizeof text - 1);
        return 7;
    }
}
