#include <csignal>
#include <cstdio>

#include "archive.h"
#include "text_output.h"

int main(int argc, char** argv) {
    useBinaryStandardStreams();
#ifndef _WIN32
    // A closed standard output or a file-size limit is a write error to report, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const ArchiveCommandLine line = parseArchiveCommandLine(argc, argv);
    if (!line.options) {
        put(stdout, line.out);
        put(stderr, line.err);
        return std::fflush(stdout) == 0 ? line.status : 1;
    }
    return runArchive(*line.options);
}
