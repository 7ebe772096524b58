// Runs a built program as a user would: in a fresh temporary directory, capturing everything.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace d88test {

struct RunResult {
    int status = -1;     // exit status; -1 when the program did not exit normally
    std::string out;     // standard output, bytes
    std::string err;     // standard error, bytes
    // Every file left in the directory (relative path -> bytes), except the files put there
    // before the run that are still unchanged.
    std::map<std::string, std::string> files;
    // The fresh directory, as the program sees it (symbolic links resolved); gone after the run.
    std::string directory;
};

struct RunOptions {
    std::map<std::string, std::string> filesBefore;  // relative path -> bytes
    std::vector<std::string> environment;            // extra NAME=VALUE entries
    std::string subdirectory;  // run inside this directory below the fresh one ("" = itself)
};

// Runs program with args (argv[1..]) in a fresh directory that is removed afterwards.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

std::string toString(const std::vector<unsigned char>& bytes);

}  // namespace d88test
