// The d88info program: its command line, its reports on standard output, its pictures.
#pragma once

// The whole program: returns the exit status.
int runInfo(int argc, char** argv);
