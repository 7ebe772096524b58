// Out of memory at every allocation of a run, in each program, as SQLite's tests fail each
// allocation in turn (in d88extract's long runs, the first few hundred and a sample of the rest):
// a message and status 1 each time (KVZ_Cutter: its failure line, then the message), never an
// abort or a hang, and no file left cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
    std::map<std::string, Bytes> inputs;  // path -> bytes
    // Folders that stand, when they do, with every file the whole run gives them (d88extract's
    // image folders): a folder under its final name is never half-made.
    std::vector<std::string> wholeFolders = {};
    // The allocations failed: each of the first dense ones, then about strided more spread over
    // the rest, for a run whose every allocation would take too long to fail in turn.
    unsigned long long dense = ~0ull;
    unsigned long long strided = 0;
};

// A run far longer than any of these takes is a hang.
constexpr int hangSeconds = 20;

RunResult runWith(const Case& c, const std::vector<std::string>& environment) {
    RunOptions options;
    for (const auto& [path, bytes] : c.inputs) options.filesBefore[path] = toString(bytes);
    options.environment = environment;
    options.timeoutSeconds = hangSeconds;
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

// A folder d88extract works in until an image's files are whole, left for the next run to redo.
bool inUnfinishedFolder(const std::string& path) { return path.find(".work.d88extract/") != std::string::npos; }

std::vector<unsigned long long> allocationsToFail(const Case& c, unsigned long long allocations) {
    std::vector<unsigned long long> chosen;
    for (unsigned long long n = 1; n <= allocations && n <= c.dense; ++n) chosen.push_back(n);
    if (allocations <= c.dense || c.strided == 0) return chosen;
    const unsigned long long stride = (allocations - c.dense) / c.strided + 1;
    for (unsigned long long n = c.dense + stride; n <= allocations; n += stride) chosen.push_back(n);
    return chosen;
}

// Runs the case once whole, then once for each allocation tried, failing it.
void failEachAllocation(const Case& c) {
    RunResult normal;
    const unsigned long long allocations = allocationsOf(c, normal);
    ASSERT_EQ(normal.status, 0) << c.what << "\n" << normal.err;
    ASSERT_GT(allocations, 0u) << c.what;
    for (const unsigned long long n : allocationsToFail(c, allocations)) {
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
            if (inUnfinishedFolder(name)) continue;
            const auto whole = normal.files.find(name);
            EXPECT_TRUE(whole != normal.files.end() && whole->second == bytes)
                << c.what << ", allocation " << n << ": " << name << " is cut or not one of the run's files";
        }
        for (const std::string& folder : c.wholeFolders) {
            if (std::find(run.directories.begin(), run.directories.end(), folder) == run.directories.end()) continue;
            for (const auto& [name, bytes] : normal.files) {
                if (name.rfind(folder + "/", 0) != 0) continue;
                EXPECT_EQ(run.files.count(name), 1u)
                    << c.what << ", allocation " << n << ": " << folder << " stands without " << name;
            }
        }
        if (testing::Test::HasFailure()) return;  // one allocation's story is enough to read
    }
}

// An LSN disk of three files, one with a name in Shift_JIS and one cut off; a TS disk of one.
Disk lsnTestDisk() {
    Disk lsn = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("\x83Q", "", 30, 1), lsnEntry("CUT", "", 34, 2)}, 4);
    lsn.tracks[3].sectors.erase(lsn.tracks[3].sectors.begin() + 8);  // CUT's second sector
    writeLsnFile(lsn, 20, patternBytes(1536, 1));
    return lsn;
}

Disk tsTestDisk() { return tsDisk({tsEntry("MAIN", "BAS", 2, 1, 1000)}, 3); }

}  // namespace

TEST(OutOfMemory, EveryAllocationThatFailsEndsTheRunWithAMessage) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "the failing allocator is linked into the native programs only";
    const Disk lsn = lsnTestDisk(), ts = tsTestDisk();
    const Case cases[] = {
        {"d88lsn", D88LSN_PATH, {"in.d88"}, {{"in.d88", buildImage({lsn})}}},
        {"d88lsn with options", D88LSN_PATH, {"--json", "--per-disk", "-C", "out", "in.d88"}, {{"in.d88", buildImage({lsn})}}},
        {"d88ts", D88TS_PATH, {"in.d88"}, {{"in.d88", buildImage({ts})}}},
        {"d88info", D88INFO_PATH, {"--svg=p", "in.d88"}, {{"in.d88", buildImage({lsn, ts})}}},
        {"d88info --json", D88INFO_PATH, {"--json", "in.d88"}, {{"in.d88", buildImage({lsn})}}},
        {"KVZ_Cutter", KVZ_CUTTER_PATH, {"in.kvz"}, {{"in.kvz", concat({kvzPiece(100, 1), kvzPiece(200, 2), kvzPiece(50, 3)})}}},
    };
    for (const Case& c : cases) {
        failEachAllocation(c);
        if (testing::Test::HasFailure()) return;
    }
}

// d88extract reads images on threads of their own and hands the results over on the main one:
// memory may run out in any worker, in the hand-over, or before or after them. The run stops
// with every thread, the images done stay, and one begun is left in its working folder.
TEST(OutOfMemory, D88extractStopsEveryThreadWithTheMessage) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "the failing allocator is linked into the native programs only";
    const Disk lsn = lsnTestDisk(), ts = tsTestDisk();
    // Each image a PATH of its own, of either layout or both.
    std::map<std::string, Bytes> images;
    std::vector<std::string> args = {"--json", "-j", "4", "-C", "out"}, folders;
    for (int index = 0; index < 6; ++index) {
        const std::string name = "i" + std::to_string(index);
        images[name + ".d88"] = index % 3 == 0 ? buildImage({lsn}) : index % 3 == 1 ? buildImage({ts}) : buildImage({ts, lsn});
        args.push_back(name + ".d88");
        folders.push_back("out/" + name);
    }
    // Each of the first few hundred allocations (the command line, the inputs, the threads
    // started and the first images read), then a hundred spread over the rest: failing every one
    // of a run of thousands takes minutes under the sanitizers.
    const Case cases[] = {
        {"d88extract -j 1", D88EXTRACT_PATH, {"--json", "-j", "1", "-C", "out", "in.d88"},
         {{"in.d88", buildImage({lsn, ts})}}, {"out/in"}, 300, 100},
        {"d88extract -j 4", D88EXTRACT_PATH, args, images, folders, 300, 100},
    };
    for (const Case& c : cases) {
        failEachAllocation(c);
        if (testing::Test::HasFailure()) return;
    }
}
