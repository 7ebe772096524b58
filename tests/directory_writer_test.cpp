// The programs' directory writer with an entry of a file system that has folders and times: the
// folders made below the disk's, each entered without following a link, and the file's
// modification time set from its directory's.
#include "directory_writer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

struct TemporaryFolder {
    fs::path path = fs::temp_directory_path() / ("d88_writer_test_" + std::to_string(::getpid()));
    TemporaryFolder() { fs::create_directories(path); }
    ~TemporaryFolder() { fs::remove_all(path); }
};

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace
#endif

TEST(DirectoryWriter, MakesAnEntrysFoldersAndSetsItsTime) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX paths and times";
#else
    TemporaryFolder out;
    DirectoryWriter writer(WriterSettings{out.path.string(), true, true, false, std::nullopt, nullptr});
    const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
    const std::vector<std::string> deep{"SUB", "DEEP:1"}, unusable{"SUB", ""}, linked{"LINK"};
    // 1990-05-06 07:08:09 UTC.
    const EntryFile file{0, 1, "FILE.TXT", {0, 0, 3}, bytes, 3, deep, 641977689};
    const FileOutcome stored = writer.store(file);
    EXPECT_EQ(stored.outcome, Outcome::written);
    const fs::path written = out.path / "disk1" / "SUB" / "DEEP_1" / "FILE.TXT";
    EXPECT_EQ(stored.fileName, out.path.string() + "/disk1/SUB/DEEP_1/FILE.TXT");
    EXPECT_TRUE(stored.renamed);  // the folder's name changed by the name rule
    EXPECT_EQ(contentOf(written), "abc");
    struct stat status {};
    ASSERT_EQ(::stat(written.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 641977689);

    // A folder name that gives no file name: no file, nothing made for it.
    const EntryFile noName{0, 2, "OTHER", {0, 0, 3}, bytes, 3, unusable};
    EXPECT_EQ(writer.store(noName).outcome, Outcome::unusableName);
    // A link where a folder would be is not followed.
    fs::create_directories(out.path / "elsewhere");
    fs::create_directories(out.path / "disk2");
    fs::create_directory_symlink(out.path / "elsewhere", out.path / "disk2" / "LINK");
    const EntryFile throughLink{1, 1, "X", {0, 0, 3}, bytes, 3, linked};
    EXPECT_EQ(writer.store(throughLink).outcome, Outcome::failed);
    EXPECT_TRUE(fs::is_empty(out.path / "elsewhere"));
    // No time in the directory: the file gets the time of its writing.
    const EntryFile plain{0, 3, "NOW", {0, 0, 3}, bytes, 3};
    EXPECT_EQ(writer.store(plain).outcome, Outcome::written);
    ASSERT_EQ(::stat((out.path / "disk1" / "NOW").c_str(), &status), 0);
    EXPECT_GT(status.st_mtime, 641977689 + 86400 * 365 * 30);
#endif
}
