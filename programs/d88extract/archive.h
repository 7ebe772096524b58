// d88extract as a program: its command line and the run over every image found.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ArchiveOptions {
    std::vector<std::string> paths;
    std::string directory;  // "" for the current one
    std::string layout;     // "", a file system's name, or "cpm:NAME"
    std::string diskdefs;   // a user's CP/M disk definitions file, or ""
    bool allFiles = false;
    bool resume = false;    // --resume and -n alike
    bool json = false;
    bool strict = false;
    bool utf8Names = false;
    int jobs = 0;           // 0 for the machine's processors
};

// The command line read: options to run with, or a text and a status to end with at once.
struct ArchiveCommandLine {
    std::optional<ArchiveOptions> options;
    int status = 0;
    std::string out;
    std::string err;
};

ArchiveCommandLine parseArchiveCommandLine(int argc, const char* const* argv);

// Extracts every image found; the JSON Lines go to standard output, the notes and the progress
// line to standard error. Returns the exit status.
int runArchive(const ArchiveOptions& options);
