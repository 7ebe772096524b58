// d88lsn and d88ts as programs: the command line, the image file, the standard streams.
#pragma once

#include <cstdio>

#include "extract.h"

// Where the listing and the notes go; the programs use the standard streams.
struct ExtractorStreams {
    std::FILE* listing = stdout;
    std::FILE* messages = stderr;
};

// The whole program, writing its files into the current directory: returns the exit status.
int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams = {});
