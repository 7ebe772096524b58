/*
 * Prepares the process, parses the command line, then writes the parser's text or hands the
 * options to runArchive.
 */
#include <cstdio>

#include "archive.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    platform::returnFreedBlocks();
    const ArchiveCommandLine line = parseArchiveCommandLine(argc, argv);
    if (!line.options) {
        platform::writeText(stdout, line.out);
        platform::writeText(stderr, line.err);
        // Buffered text may fail only when flushed, so --help into a full disk returns 1.
        return std::fflush(stdout) == 0 ? line.status : 1;
    }
    return runArchive(*line.options);
}
