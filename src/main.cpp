/*
 * Hands the command line to korvane_main, whose result becomes the exit status.
 */
#include "app/lifecycle.h"

int main(int argc, char** argv) {
    return korvane::korvane_main(argc, argv);
}
