// The extractors under test, and a run of one on an image, as a user runs it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "run_program.h"

namespace d88test {

using Files = std::map<std::string, std::string>;

inline std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string lsn() { return programUnderTest(D88LSN_PATH); }
inline std::string ts() { return programUnderTest(D88TS_PATH); }

// Runs program with args in a fresh directory that holds image as in.d88, and the files of more.
inline RunResult runOnImage(const std::string& program, const std::vector<std::string>& args, const Bytes& image,
                            const Files& more = {}) {
    RunOptions options;
    options.filesBefore = more;
    options.filesBefore["in.d88"] = text(image);
    return runProgram(program, args, options);
}

}  // namespace d88test
