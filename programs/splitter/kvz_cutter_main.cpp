#include "kvz_cutter.h"

int main(int argc, char** argv) { return kvz::splitterMain(argc, argv); }
