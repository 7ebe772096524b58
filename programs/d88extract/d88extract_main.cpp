#include <cstdio>
#include <new>

#include "archive.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    platform::returnFreedBlocks();
    try {
        const ArchiveCommandLine line = parseArchiveCommandLine(argc, argv);
        if (!line.options) {
            platform::writeText(stdout, line.out);
            platform::writeText(stderr, line.err);
            return std::fflush(stdout) == 0 ? line.status : 1;
        }
        return runArchive(*line.options);
    } catch (const std::bad_alloc&) {
        // The run has stopped with every thread ended and the progress line taken away. The
        // folders that have their names are whole; an image begun stays in its working folder.
        std::fflush(stdout);
        std::fputs("d88extract: out of memory\r\n", stderr);  // no allocation: there may be no memory for one
        return 1;
    }
}
