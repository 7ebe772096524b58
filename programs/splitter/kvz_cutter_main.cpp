/*
 * Passes the command line to kvz::splitterMain; the exit status is 0 even when cutting fails.
 */
#include "kvz_program.h"

int main(int argc, char** argv) { return kvz::splitterMain(argc, argv); }
