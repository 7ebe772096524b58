// Out of memory at every allocation of a run, in each program, as SQLite's tests fail each
// allocation in turn: a message and status 1 each time (KVZ_Cutter: its failure line, then the
// message), never an abort, and no file left cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "d88_builder.h"
#include "kvz_builder.h"
#include "run_program.h"

namespace {

using namespace d88test;

struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    Bytes image;  // the run's one input, named as its last argument
};

RunResult runWith(const Case& c, const std::vector<std::string>& environment) {
    RunOptions options;
    options.filesBefore[c.args.back()] = toString(c.image);
    options.environment = environment;
    return runProgram(c.program, c.args, options);
}

unsigned long long allocationsOf(const Case& c, RunResult& normal) {
    const std::string countFile =
        (std::filesystem::temp_directory_path() / ("d88tools-allocations-" + std::to_string(getpid()))).string();
    normal = runWith(c, {"D88TOOLS_ALLOCATION_COUNT=" + countFile});
    unsigned long long count = 0;
    std::ifstream(countFile) >> count;
    std::filesystem::remove(countFile);
    return count;
}

// The programs' own words, or the system's when the reader found no memory for the image.
// KVZ_Cutter writes its failure line before them, on standard output as all its lines.
bool endsInMessage(const Case& c, const RunResult& run) {
    const bool said =
        run.err.ends_with(": out of memory\r\n") || run.err.ends_with(": Cannot allocate memory\r\n");
    if (c.program != KVZ_CUTTER_PATH) return said;
    return said && run.out.ends_with("\xE4\xBD\x95\xE3\x81\x8B\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xE3\x81\x8C"
                                     "\xE3\x81\x8A\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x83\xBB\xE3\x83\xBB\r\n");
}

}  // namespace

TEST(OutOfMemory, EveryAllocationThatFailsEndsTheRunWithAMessage) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "the failing allocator is linked into the native programs only";
    Disk lsn = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("\x83Q", "", 30, 1), lsnEntry("CUT", "", 34, 2)}, 4);
    lsn.tracks[3].sectors.erase(lsn.tracks[3].sectors.begin() + 8);  // CUT's second sector
    writeLsnFile(lsn, 20, patternBytes(1536, 1));
    const Disk ts = tsDisk({tsEntry("MAIN", "BAS", 2, 1, 1000)}, 3);
    const Case cases[] = {
        {"d88lsn", D88LSN_PATH, {"in.d88"}, buildImage({lsn})},
        {"d88lsn with options", D88LSN_PATH, {"--json", "--per-disk", "-C", "out", "in.d88"}, buildImage({lsn})},
        {"d88ts", D88TS_PATH, {"in.d88"}, buildImage({ts})},
        {"d88info", D88INFO_PATH, {"--svg=p", "in.d88"}, buildImage({lsn, ts})},
        {"d88info --json", D88INFO_PATH, {"--json", "in.d88"}, buildImage({lsn})},
        {"KVZ_Cutter", KVZ_CUTTER_PATH, {"in.kvz"}, concat({kvzPiece(100, 1), kvzPiece(200, 2), kvzPiece(50, 3)})},
    };
    for (const Case& c : cases) {
        RunResult normal;
        const unsigned long long allocations = allocationsOf(c, normal);
        ASSERT_EQ(normal.status, 0) << c.what << "\n" << normal.err;
        ASSERT_GT(allocations, 0u) << c.what;
        for (unsigned long long n = 1; n <= allocations; ++n) {
            const RunResult run = runWith(c, {"D88TOOLS_FAIL_ALLOCATION=" + std::to_string(n)});
            // An allocation the library can do without (the standard library's shrink_to_fit
            // keeps the larger block) leaves the run as it was.
            if (run.status == normal.status && run.out == normal.out && run.err == normal.err &&
                run.files == normal.files) {
                continue;
            }
            EXPECT_EQ(run.status, 1) << c.what << ", allocation " << n << "\n" << run.err;
            EXPECT_TRUE(endsInMessage(c, run)) << c.what << ", allocation " << n << "\n" << run.err;
            for (const auto& [name, bytes] : run.files) {
                const auto whole = normal.files.find(name);
                EXPECT_TRUE(whole != normal.files.end() && whole->second == bytes)
                    << c.what << ", allocation " << n << ": " << name << " is cut or not one of the run's files";
            }
            if (testing::Test::HasFailure()) return;  // one allocation's story is enough to read
        }
    }
}
