#include "gather/lexmill.h"

int main(int argc, char** argv)
{
    return lexmill::lexmill(argc, argv);
}
