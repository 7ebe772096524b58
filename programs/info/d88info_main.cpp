/*
 * Passes the command line to runInfo and exits with its status.
 */
#include "info_program.h"

int main(int argc, char** argv) { return runInfo(argc, argv); }
