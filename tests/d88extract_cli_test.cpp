// d88extract as users run it: a folder tree of images in one command, each disk in its layout,
// the JSON Lines with their checksums, the folders' names, --resume after a kill, the progress line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "extractor_runs.h"
#include "basic_builders.h"
#include "fat_builder.h"
#include "n88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

std::string extractor() { return programUnderTest(D88EXTRACT_PATH); }

std::string formatName(const char* format, int number) {
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

const Bytes hello = patternBytes(512, 11), data = patternBytes(1536, 12), prog = patternBytes(37, 13),
            table = patternBytes(1000, 14), cut = patternBytes(512, 15);

Disk lsnGameDisk() {
    Disk disk = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("DATA", "BIN", 20, 3)});
    writeLsnFile(disk, 9, hello);
    writeLsnFile(disk, 20, data);
    return disk;
}

Disk tsTableDisk() {
    Disk disk = tsDisk({tsEntry("PROG", "BAS", 4, 1, 37), tsEntry("TABLE", "DAT", 5, 1, 1000)});
    writeTsFile(disk, 4, 1, prog);
    writeTsFile(disk, 5, 1, table);
    return disk;
}

// An LSN disk whose file CUT.BIN lost its second sector (LSN 41): 512 of 1024 bytes read.
Disk damagedDisk() {
    Disk disk = lsnDisk({lsnEntry("CUT", "BIN", 40, 2)});
    writeLsnFile(disk, 40, concat({cut, patternBytes(512, 16)}));
    disk.tracks[4].sectors.erase(disk.tracks[4].sectors.begin() + 5);
    return disk;
}

// The tree of the cases: both layouts, a mixed image, a damaged one, a file that is not an image
// and a text file beside them.
Files archive() {
    return {{"arc/lsn.d88", text(buildImage({lsnGameDisk()}))},
            {"arc/sub/ts.D77", text(buildImage({tsTableDisk()}))},
            {"arc/mixed.88d", text(buildImage({lsnGameDisk(), tsTableDisk()}))},
            {"arc/damaged.d88", text(buildImage({damagedDisk()}))},
            {"arc/junk.d88", "this is not an image\n"},
            {"arc/notes.txt", "not taken\n"}};
}

const Files archiveOutput = {
    {"out/damaged/disk1/CUT.BIN", text(concat({cut, Bytes(512, 0)}))},
    {"out/lsn/disk1/DATA.BIN", text(data)},
    {"out/lsn/disk1/HELLO.BAS", text(hello)},
    {"out/mixed/disk1/DATA.BIN", text(data)},
    {"out/mixed/disk1/HELLO.BAS", text(hello)},
    {"out/mixed/disk2/PROG.BAS", text(prog)},
    {"out/mixed/disk2/TABLE.DAT", text(table)},
    {"out/sub/ts/disk1/PROG.BAS", text(prog)},
    {"out/sub/ts/disk1/TABLE.DAT", text(table)},
};

// Every sector's data, in track order and then the order on the track.
Bytes sectorData(const Disk& disk) {
    Bytes bytes;
    for (const auto& [index, track] : disk.tracks) {
        for (const Sector& sector : track.sectors) bytes.insert(bytes.end(), sector.data.begin(), sector.data.end());
    }
    return bytes;
}

std::string summary(int images, int skipped, int disks, int whole, int partial, int notWritten, int errors) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "d88extract: images: %d, already complete: %d, disks: %d, files whole: %d, partial: %d, not "
                  "written: %d, errors: %d\r\n",
                  images, skipped, disks, whole, partial, notWritten, errors);
    return line;
}

// The records that --json keeps in each image's folder.
constexpr char recordsFile[] = ".records.d88extract";

// The files, the records kept aside.
Files withoutRecords(const Files& files) {
    Files kept;
    for (const auto& [name, bytes] : files) {
        if (name.size() < sizeof recordsFile || name.substr(name.size() - sizeof recordsFile + 1) != recordsFile) {
            kept[name] = bytes;
        }
    }
    return kept;
}

RunResult runOnFiles(const std::vector<std::string>& args, const Files& files) {
    RunOptions options;
    options.filesBefore = files;
    return runProgram(extractor(), args, options);
}

// Files below prefix, with it taken off their names.
Files filesBelow(const Files& files, const std::string& prefix) {
    Files below;
    for (const auto& [name, bytes] : files) {
        if (name.rfind(prefix, 0) == 0) below[name.substr(prefix.size())] = bytes;
    }
    return below;
}

// The lines of out that begin with prefix, each with its line end.
std::string linesOf(const std::string& out, const std::string& prefix) {
    std::string lines;
    for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
        if (out.compare(at, prefix.size(), prefix) == 0) lines += out.substr(at, next + 1 - at);
    }
    return lines;
}

std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.empty() ? '?' : line.back(), '\r') << "JSON lines end in CR LF";
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

// CRC-32 bit by bit, as its definition gives it: an oracle apart from zlib's tables.
std::string crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", crc ^ 0xFFFFFFFFu);
    return hex;
}

// What coreutils' sha1sum says of the bytes.
std::string sha1sumOf(const std::string& bytes) {
    const fs::path file = fs::path(freshRunDirectory()) / "bytes";
    std::ofstream(file, std::ios::binary) << bytes;
    FILE* pipe = popen(("sha1sum '" + file.string() + "'").c_str(), "r");
    char digest[41] = {};
    const bool read = pipe != nullptr && std::fread(digest, 1, 40, pipe) == 40;
    if (pipe != nullptr) pclose(pipe);
    fs::remove_all(file.parent_path());
    return read ? digest : "";
}

}  // namespace

TEST(Archive, EachDiskInItsLayoutWithChecksumsTheHostAgreesWith) {
    const RunResult run = runOnFiles({"--json", "-C", "out", "arc"}, archive());
    EXPECT_EQ(run.status, 1) << "junk.d88 is no image";
    EXPECT_EQ(withoutRecords(run.files), archiveOutput);
    EXPECT_TRUE(run.removed.empty());
    EXPECT_EQ(run.err,
              "d88extract: \"arc/damaged.d88\": \"out/damaged/disk1/CUT.BIN\": only 512 of 1024 bytes could be "
              "read; the rest is zero bytes\r\n"
              "d88extract: \"arc/junk.d88\" holds no disk: not a D88 image\r\n" +
                  summary(5, 0, 5, 8, 1, 0, 1));
    EXPECT_EQ(run.directories, (std::vector<std::string>{"arc", "arc/sub", "out", "out/damaged", "out/damaged/disk1",
                                                         "out/lsn", "out/lsn/disk1", "out/mixed", "out/mixed/disk1",
                                                         "out/mixed/disk2", "out/sub", "out/sub/ts",
                                                         "out/sub/ts/disk1"}))
        << "no working folder is left";

    // A record a disk after its files, with the hash of its content.
    std::vector<nlohmann::json> records, disks;
    for (nlohmann::json& record : jsonLines(run.out)) (record.contains("contentSha1") ? disks : records).push_back(record);
    ASSERT_EQ(records.size(), 10u) << run.out;
    ASSERT_EQ(disks.size(), 5u) << run.out;
    EXPECT_EQ(disks[1], (nlohmann::json{{"image", "arc/lsn.d88"}, {"disk", 1}, {"name", ""}, {"nameHex", ""}, {"headerSize", 688},
                                        {"writeProtected", false}, {"contentSha1", sha1sumOf(text(sectorData(lsnGameDisk())))}}));
    // The same disk in another image has the same hash; another disk, another.
    EXPECT_EQ(disks[2]["image"], "arc/mixed.88d");
    EXPECT_EQ(disks[2]["contentSha1"], disks[1]["contentSha1"]);
    EXPECT_EQ(disks[3]["contentSha1"], disks[4]["contentSha1"]);
    EXPECT_NE(disks[3]["contentSha1"], disks[1]["contentSha1"]);
    // In input order: the folder's files by name, those of a subfolder in their place.
    std::vector<std::string> order;
    for (const nlohmann::json& record : records) order.push_back(record["image"]);
    EXPECT_EQ(order, (std::vector<std::string>{"arc/damaged.d88", "arc/junk.d88", "arc/lsn.d88", "arc/lsn.d88",
                                               "arc/mixed.88d", "arc/mixed.88d", "arc/mixed.88d", "arc/mixed.88d",
                                               "arc/sub/ts.D77", "arc/sub/ts.D77"}));
    // A file that is no image: the extractors' note, and d88info's account of the image.
    EXPECT_EQ(linesOf(run.out, "{\"image\":\"arc/junk.d88\""),
              "{\"image\":\"arc/junk.d88\",\"size\":21,\"problems\":[{\"kind\":\"notD88\"}]}\r\n");
    // Each image's folder keeps its records, after the image and folder they were written for.
    ASSERT_EQ(run.files.count("out/lsn/.records.d88extract"), 1u);
    EXPECT_EQ(run.files.at("out/lsn/.records.d88extract"),
              "{\"image\":\"arc/lsn.d88\",\"folder\":\"out/lsn\"}\r\n" + linesOf(run.out, "{\"image\":\"arc/lsn.d88\""));
    // The keys in their order: the image's, the extractors' entry, the checksums.
    const std::string& cutBytes = archiveOutput.at("out/damaged/disk1/CUT.BIN");
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              R"({"image":"arc/damaged.d88","disk":1,"layout":"lsn","slot":1,"name":"CUT.BIN","nameHex":"4355542e42494e",)"
              R"("track":4,"sector":5,"size":1024,"path":"out/damaged/disk1/CUT.BIN","result":"partial","bytesRead":512,)"
              R"("crc32":")" + crc32Of(cutBytes) + R"(","sha1":")" + sha1sumOf(cutBytes) + "\"}\r\n");
    EXPECT_EQ(records[6]["layout"], "ts");
    EXPECT_EQ(records[6]["disk"], 2);
    EXPECT_EQ(records[6]["slot"], 1);  // the first slot of d88ts's scan, as d88lsn's first is 1
    for (const nlohmann::json& record : records) {
        if (!record.contains("path")) continue;
        const std::string path = record["path"];
        ASSERT_EQ(run.files.count(path), 1u) << path;
        const std::string& bytes = run.files.at(path);
        EXPECT_EQ(record["crc32"], crc32Of(bytes)) << path;
        EXPECT_EQ(record["sha1"], sha1sumOf(bytes)) << path;
        EXPECT_EQ(record["size"], bytes.size()) << path;
    }

    // Without --json nothing goes to standard output; --strict tells of the partial file.
    const RunResult quiet = runOnFiles({"--strict", "-C", "out", "arc/lsn.d88", "arc/damaged.d88"}, archive());
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.files, (Files{{"out/damaged/disk1/CUT.BIN", archiveOutput.at("out/damaged/disk1/CUT.BIN")},
                                  {"out/lsn/disk1/DATA.BIN", text(data)},
                                  {"out/lsn/disk1/HELLO.BAS", text(hello)}}));
}

// Two dumps of one disk that differ in the header's name and protect byte: one content hash.
// The second's dump marked the first sector of DATA.BIN bad, and the last deleted.
TEST(Archive, DumpsOfOneDiskShareTheirHashAndFilesShowTheDumpsMarks) {
    Disk marked = lsnGameDisk();
    marked.name = "COPY 2";
    marked.protect = 0x10;
    findSector(marked, 2, 3)->status = 0xB0;
    findSector(marked, 2, 5)->deleted = 0x10;
    const RunResult run = runOnFiles({"--json", "-C", "out", "a.d88", "b.d88"},
                                     {{"a.d88", text(buildImage({lsnGameDisk()}))}, {"b.d88", text(buildImage({marked}))}});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> records = jsonLines(run.out);
    ASSERT_EQ(records.size(), 6u) << run.out;
    EXPECT_EQ(records[2]["contentSha1"], records[5]["contentSha1"]);
    EXPECT_EQ(records[5]["name"], "COPY 2");
    EXPECT_EQ(records[5]["writeProtected"], true);
    EXPECT_FALSE(records[0].contains("dumpErrors"));
    EXPECT_FALSE(records[1].contains("dumpErrors"));
    EXPECT_FALSE(records[3].contains("dumpErrors")) << "HELLO.BAS lies on no marked sector";
    EXPECT_EQ(records[4]["name"], "DATA.BIN");
    EXPECT_EQ(records[4]["result"], "written");
    EXPECT_EQ(records[4]["dumpErrors"], 2);
    EXPECT_EQ(records[4]["dumpMarks"], nlohmann::json::parse(R"([{"status":176,"meaning":"data CRC error","sectors":1},
                                                                  {"deleted":true,"sectors":1}])"));
}

// --strict asks what the extractors' --strict asks: was each entry with bytes to it written
// whole? An entry of length 0 has no file to write, and is counted as not written, as they count it.
TEST(Archive, StrictJudgesEntriesAsTheExtractorsDo) {
    Disk empty = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("NOTHING", "", 20, 0)});
    writeLsnFile(empty, 9, hello);
    Disk tsEmpty = tsDisk({tsEntry("PROG", "BAS", 4, 1, 37), tsEntry("NOTHING", "", 5, 1, 0)});
    writeTsFile(tsEmpty, 4, 1, prog);
    Disk lost = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("LOST", "", 40, 1)});
    writeLsnFile(lost, 9, hello);
    lost.tracks[4].sectors.erase(lost.tracks[4].sectors.begin() + 4);  // LOST's only sector
    Disk unnamed = lsnDisk({lsnEntry("..", "", 9, 1)});
    writeLsnFile(unnamed, 9, hello);
    struct Case {
        const char* what;
        Disk disk;
        bool ts;
        int status;  // with --strict
        std::string summary;
    } cases[] = {
        {"whole", lsnGameDisk(), false, 0, summary(1, 0, 1, 2, 0, 0, 0)},
        {"an empty entry", empty, false, 0, summary(1, 0, 1, 1, 0, 1, 0)},
        {"an empty entry in the other layout", tsEmpty, true, 0, summary(1, 0, 1, 1, 0, 1, 0)},
        {"a file read in part", damagedDisk(), false, 2, summary(1, 0, 1, 0, 1, 0, 0)},
        {"a file of which nothing was read", lost, false, 2, summary(1, 0, 1, 1, 0, 1, 0)},
        {"a name that gives no file name", unnamed, false, 2, summary(1, 0, 1, 0, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        const Bytes image = buildImage({c.disk});
        const RunResult strict = runOnImage(extractor(), {"--strict", "-C", "out", "in.d88"}, image);
        EXPECT_EQ(strict.status, c.status) << c.what << "\n" << strict.err;
        EXPECT_TRUE(strict.err.ends_with(c.summary)) << c.what << "\n" << strict.err;
        const RunResult extracted = runOnImage(c.ts ? ts() : lsn(), {"--strict", "-C", "out", "in.d88"}, image);
        EXPECT_EQ(strict.status, extracted.status) << c.what << ": the extractor judges otherwise";
        EXPECT_EQ(runOnImage(extractor(), {"-C", "out", "in.d88"}, image).status, 0) << c.what;
    }
    // Over several images, one entry not written whole is enough.
    const RunResult both = runOnFiles({"--strict", "-C", "out", "arc"}, {{"arc/a.d88", text(buildImage({empty}))},
                                                                        {"arc/b.d88", text(buildImage({lost}))}});
    EXPECT_EQ(both.status, 2) << both.err;
}

TEST(Archive, FilesAreThoseOfTheExtractorsPerDisk) {
    // The mixed image: d88lsn writes its first disk, d88ts its second, each told of the other.
    const Bytes mixed = buildImage({lsnGameDisk(), tsTableDisk(), lsnGameDisk()});
    const RunResult byLsn = runOnImage(lsn(), {"-C", "ref", "--per-disk", "in.d88"}, mixed);
    const RunResult byTs = runOnImage(ts(), {"-C", "ref", "--per-disk", "in.d88"}, mixed);
    Files expected = filesBelow(byLsn.files, "ref/");
    for (const auto& [name, bytes] : filesBelow(byTs.files, "ref/")) {
        if (name.rfind("disk2/", 0) == 0) expected[name] = bytes;
    }
    ASSERT_EQ(expected.size(), 6u);
    const RunResult run = runOnImage(extractor(), {"-C", "out", "in.d88"}, mixed);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesBelow(run.files, "out/in/"), expected);
    EXPECT_EQ(run.err, summary(1, 0, 3, 6, 0, 0, 0));

    // --layout reads every disk in one: the second then gives what d88lsn gives of it.
    const RunResult forced = runOnImage(extractor(), {"--layout=lsn", "-C", "out", "in.d88"}, mixed);
    EXPECT_EQ(filesBelow(forced.files, "out/in/"), filesBelow(byLsn.files, "ref/"));
}

// A disk whose directory's track holds sectors that the directory does not take (a boot sector of
// another size, a sector renumbered, as on protected disks) is read in its layout, as d88lsn reads it.
TEST(Archive, ADirectoryTrackWithOtherSectorsIsReadInItsLayout) {
    Disk disk = lsnGameDisk();
    findSector(disk, 0, 1)->n = 1;
    findSector(disk, 0, 1)->data.resize(256);
    findSector(disk, 0, 9)->r = 0xF5;
    const Bytes image = buildImage({disk});
    const RunResult byLsn = runOnImage(lsn(), {"-C", "ref", "in.d88"}, image);
    EXPECT_EQ(filesBelow(byLsn.files, "ref/"), (Files{{"DATA.BIN", text(data)}, {"HELLO.BAS", text(hello)}}));
    const RunResult run = runOnImage(extractor(), {"--json", "-C", "out", "in.d88"}, image);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary(1, 0, 1, 2, 0, 0, 0));
    EXPECT_EQ(filesBelow(run.files, "out/in/disk1/"), filesBelow(byLsn.files, "ref/"));
    const std::vector<nlohmann::json> records = jsonLines(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    EXPECT_EQ(records[0]["layout"], "lsn");
    EXPECT_EQ(records[1]["layout"], "lsn");
    EXPECT_TRUE(records[2].contains("contentSha1")) << "the disk's own record follows its files'";
}

TEST(Archive, FolderNames) {
    const std::string image = text(buildImage({lsnGameDisk()}));
    const std::string sofuto = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88";
    // A name that only POSIX can give the host's file: wine shows none that is not UTF-8.
    const auto onPosix = [](const std::string& folder) { return testingWindowsPrograms() ? "" : folder; };
    struct Case {
        std::vector<std::string> inputs;  // files made
        std::vector<std::string> args;    // PATH...
        std::vector<std::string> folders;  // the image folders, in the order of the inputs
    } cases[] = {
        // Two images that would share a folder keep their extensions, in any case.
        {{"t/a.d88", "t/A.d77", "t/b.d98"}, {"t"}, {"A.d77", "a.d88", "b"}},
        // A folder that another image's folder would lie in keeps it too.
        {{"t/a.d88", "t/a/x.d68"}, {"t"}, {"a.d88", "a/x"}},
        // An image given as PATH: its file name. The same name below two PATHs keeps the
        // extension and still shares it: ~2.
        {{"p/q/game.d88", "r/game.d88"}, {"p/q/game.d88", "r"}, {"game.d88", "game.d88~2"}},
        {{"p/q/game.d88"}, {"p/q/game.d88"}, {"game"}},
        // Only the last extension goes; a Japanese name stays (on Windows through its code page).
        {{"t/v1.0.d88", "t/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88"}, {"t"}, {"v1.0", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"}},
        // The name rule of the platform, as for the entries' names.
        {{"t/a:b.d88"}, {"t"}, {testingWindowsPrograms() ? "" : "a_b"}},
        // ソフト: in UTF-8 as it is, --utf8-names or not; on Windows its code page 932 bytes, whose
        // second byte 0x5C belongs to ソ.
        {{"t/" + sofuto + ".d88"}, {"t"}, {sofuto}},
        {{"t/" + sofuto + ".d88"}, {"--utf8-names", "t"}, {sofuto}},
        // In Shift_JIS (as a Japanese archive unpacked leaves it) the bytes stay; --utf8-names
        // decodes them, each part of the path, and leaves a part that does not decode as it is.
        {{"t/\x83\x5C\x83\x74\x83\x67.d88"}, {"t"}, {onPosix("\x83\x5C\x83\x74\x83\x67")}},
        {{"t/\x83\x5C\x83\x74\x83\x67.d88"}, {"--utf8-names", "t"}, {onPosix(sofuto)}},
        {{"t/\x95\x5C/\x83\x5C\x80.d88"}, {"--utf8-names", "t"}, {onPosix("\xE8\xA1\xA8/\x83\x5C\x80")}},
        // UTF-8 is read as UTF-8: a '\\' after ぁ (E3 81 81) stands alone, which Shift_JIS would
        // read as the second byte of 0x81 0x5C.
        {{"t/\xE3\x81\x81\\x.d88"}, {"t"}, {onPosix("\xE3\x81\x81_x")}},
    };
    for (const Case& c : cases) {
        if (c.folders[0].empty()) continue;  // no such file name on Windows
        Files files;
        for (const std::string& input : c.inputs) files[input] = image;
        std::vector<std::string> args = {"-C", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runOnFiles(args, files);
        EXPECT_EQ(run.status, 0) << c.inputs[0] << run.err;
        Files expected;
        for (const std::string& folder : c.folders) {
            expected["out/" + folder + "/disk1/HELLO.BAS"] = text(hello);
            expected["out/" + folder + "/disk1/DATA.BIN"] = text(data);
        }
        EXPECT_EQ(run.files, expected) << c.inputs[0];
    }
    // JSON gives paths as UTF-8 text.
    const RunResult japanese = runOnFiles({"--json", "t"}, {{"t/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88", image}});
    ASSERT_FALSE(jsonLines(japanese.out).empty());
    EXPECT_EQ(jsonLines(japanese.out)[0]["image"], "t/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.d88");
    EXPECT_EQ(jsonLines(japanese.out)[0]["path"], "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/disk1/HELLO.BAS");
    if (!testingWindowsPrograms()) {
        // A folder decoded from Shift_JIS is UTF-8 text in the JSON too.
        const RunResult decoded =
            runOnFiles({"--json", "--utf8-names", "t"}, {{"t/\x83\x5C\x83\x74\x83\x67.d88", image}});
        ASSERT_FALSE(jsonLines(decoded.out).empty());
        EXPECT_EQ(jsonLines(decoded.out)[0]["path"], sofuto + "/disk1/HELLO.BAS");
    }
    // Every extension of an image, in any case; --all-files takes the rest too, for the reader
    // to judge.
    Files files = {{"t/a.D88", image}, {"t/b.d77", image}, {"t/c.88D", image}, {"t/d.d68", image},
                   {"t/e.D98", image}, {"t/f.img", image},  {"t/g.txt", "text"}};
    const RunResult plain = runOnFiles({"-C", "out", "t"}, files);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, summary(5, 0, 5, 10, 0, 0, 0));
    const RunResult all = runOnFiles({"-C", "out", "--all-files", "t"}, files);
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "d88extract: \"t/g.txt\" holds no disk: not a D88 image\r\n" + summary(7, 0, 6, 12, 0, 0, 1));
    EXPECT_EQ(all.files.count("out/f/disk1/HELLO.BAS"), 1u);
}

TEST(Archive, JobsGiveTheSameTreeAndJson) {
    Files files;
    const Bytes images[] = {buildImage({lsnGameDisk()}), buildImage({tsTableDisk(), lsnGameDisk()}),
                            buildImage({damagedDisk()})};
    for (int index = 0; index < 60; ++index) {
        files["arc/" + std::to_string(index % 7) + "/img" + std::to_string(index) + ".d88"] = text(images[index % 3]);
    }
    const RunResult one = runOnFiles({"--json", "-j", "1", "-C", "out", "arc"}, files);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(withoutRecords(one.files).size(), 140u);
    for (const char* jobs : {"3", "16"}) {
        const RunResult many = runOnFiles({"--json", "--jobs", jobs, "-C", "out", "arc"}, files);
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.out, one.out) << jobs;
        EXPECT_EQ(many.err, one.err) << jobs;
        EXPECT_EQ(many.files, one.files) << jobs;
    }
}

TEST(Archive, ResumeLeavesWholeImagesAndRedoesTheRest) {
    Files files = archive();
    files.erase("arc/junk.d88");
    // What an earlier run left: lsn whole (one file changed since), mixed stopped in its working
    // folder, nothing yet of the others.
    files["out/lsn/disk1/HELLO.BAS"] = "changed";
    files["out/.work.d88extract/2/disk1/HELLO.BAS"] = text(hello);
    files["out/.work.d88extract/2/disk1/DATA.BIN.000000.part"] = "cut";
    for (const char* option : {"--resume", "-n"}) {
        const RunResult run = runOnFiles({option, "-C", "out", "arc"}, files);
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.err.substr(run.err.find("d88extract: images")), summary(4, 1, 4, 6, 1, 0, 0)) << option;
        Files expected = archiveOutput;
        for (const auto& [name, bytes] : archiveOutput) {
            if (name.rfind("out/lsn/", 0) == 0) expected.erase(name);  // unchanged from before
        }
        EXPECT_EQ(run.files, expected) << option;
        EXPECT_EQ(run.removed, (std::vector<std::string>{"out/.work.d88extract/2/disk1/DATA.BIN.000000.part",
                                                         "out/.work.d88extract/2/disk1/HELLO.BAS"}))
            << option;
    }
    // Without it, the image is done again, its files replacing theirs; other files stay.
    files["out/lsn/disk1/MINE.TXT"] = "mine";
    const RunResult again = runOnFiles({"-C", "out", "arc/lsn.d88"}, files);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.files, (Files{{"out/lsn/disk1/DATA.BIN", text(data)}, {"out/lsn/disk1/HELLO.BAS", text(hello)}}));
    EXPECT_EQ(again.removed, (std::vector<std::string>{"out/.work.d88extract/2/disk1/DATA.BIN.000000.part",
                                                       "out/.work.d88extract/2/disk1/HELLO.BAS"}))
        << "what stopped runs left is removed whatever the images";
}

TEST(Archive, HelpVersionAndErrors) {
    const RunResult help = runProgram(extractor(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: d88extract [OPTIONS] PATH...\r\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  -j, --jobs=N "), std::string::npos);
    EXPECT_EQ(help.err, "");
    const RunResult version = runProgram(extractor(), {"--version"});
    EXPECT_EQ(version.out, "d88extract " D88EXTRACT_VERSION "\r\n");
    const std::string tryHelp = "Usage: d88extract [OPTIONS] PATH...\r\nTry 'd88extract --help' for the options.\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "d88extract: no PATH given\r\n" + tryHelp},
        {{"--layout=xyz", "x"}, "d88extract: --layout: no file system is named xyz\r\n" + tryHelp},
        {{"-j", "0", "x"}, "d88extract: --jobs: Value 0 not in range 1 to 1024\r\n" + tryHelp},
        {{"--bogus", "x"}, "d88extract: The following argument was not expected: --bogus\r\n" + tryHelp},
    };
    for (const Case& c : cases) {
        const RunResult run = runProgram(extractor(), c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.files.empty());
    }
    // A PATH that is not there is an error; the others are done all the same.
    const RunResult missing = runOnFiles({"-C", "out", "nothing", "arc/lsn.d88"}, archive());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("d88extract: cannot open \"nothing\": ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find(summary(1, 0, 1, 2, 0, 0, 1)), std::string::npos) << missing.err;
    EXPECT_EQ(missing.files.size(), 2u);
}

namespace {

// Starts the program in dir with standard output and error to files; returns its process id.
pid_t start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& outPath = "/dev/null",
            const fs::path& errPath = "/dev/null") {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(125);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        const std::string program = extractor();
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below dir, relative path -> bytes.
Files treeOf(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(dir).generic_string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

}  // namespace

TEST(Archive, ResumeAfterKillCompletesTheTree) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "kills a native process";
    const fs::path dir = freshRunDirectory();
    std::vector<Bytes> entries;
    for (int file = 0; file < 40; ++file) entries.push_back(lsnEntry("F" + std::to_string(file), "BIN", 20 + 8 * file, 8));
    Disk big = lsnDisk(entries, 40);
    for (int file = 0; file < 40; ++file) {
        writeLsnFile(big, 20 + 8 * file, patternBytes(8 * 512, static_cast<std::uint8_t>(file)));
    }
    Disk small = tsDisk({tsEntry("PROG", "BAS", 4, 1, 37)}, 8);
    writeTsFile(small, 4, 1, prog);
    const Bytes image = buildImage({big, small});
    for (int index = 0; index < 200; ++index) {
        const fs::path path = dir / "arc" / ("d" + std::to_string(index % 10)) / ("i" + std::to_string(index) + ".d88");
        ASSERT_TRUE(saveBytes(path.string(), image));
    }
    // The catalogue of a run that nothing stops, as its folders.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(wait(start({"-j", "4", "--json", "-C", "out", "arc"}, dir, dir / "whole.jsonl")), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    fs::rename(dir / "out", dir / "whole");
    const Files whole = treeOf(dir / "whole");
    ASSERT_EQ(withoutRecords(whole).size(), 200u * 41);
    // Kills at several moments of a run, each run going on from the one before.
    int killed = 0;
    for (const int tenths : {1, 3, 5, 7, 9}) {
        const pid_t child = start({"-j", "4", "--resume", "--json", "-C", "out", "arc"}, dir);
        std::this_thread::sleep_for(took * tenths / 10);
        kill(child, SIGKILL);
        if (wait(child) == -1) ++killed;
    }
    EXPECT_GT(killed, 0) << "no run was killed before its end";
    EXPECT_EQ(wait(start({"--resume", "--json", "-C", "out", "arc"}, dir, dir / "resumed.jsonl")), 0);
    EXPECT_EQ(treeOf(dir / "out"), whole);
    // The last run gives the whole catalogue, line for line: the records of the images finished
    // before it as well, in input order.
    EXPECT_EQ(contents(dir / "resumed.jsonl"), contents(dir / "whole.jsonl"));
    fs::remove_all(dir);
}

namespace {

// The lines a terminal shows after these bytes: a carriage return takes the cursor back to the
// start of its line, a line feed on to the next, and any other byte is drawn where the cursor
// stands. Blanks at the end of a line do not show.
std::vector<std::string> screenOf(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Each drawing of the progress line: the text from a carriage return that starts one to the next
// carriage return or line feed.
std::vector<std::string> progressDrawings(const std::string& bytes) {
    std::vector<std::string> drawn;
    const std::string start = "\rd88extract: images ";
    for (std::size_t at = bytes.find(start); at != std::string::npos; at = bytes.find(start, at + 1)) {
        const std::size_t end = bytes.find_first_of("\r\n", at + 1);
        drawn.push_back(bytes.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    }
    return drawn;
}

// The images the cases below write: one of each layout, in two folders.
Files twoImages() {
    return {{"arc/lsn.d88", text(buildImage({lsnGameDisk()}))}, {"arc/sub/ts.D77", text(buildImage({tsTableDisk()}))}};
}

const Files lsnOutput = {{"out/lsn/disk1/DATA.BIN", text(data)}, {"out/lsn/disk1/HELLO.BAS", text(hello)}};
const Files tsOutput = {{"out/sub/ts/disk1/PROG.BAS", text(prog)}, {"out/sub/ts/disk1/TABLE.DAT", text(table)}};

Files joined(Files files, const Files& more) {
    for (const auto& [name, bytes] : more) files[name] = bytes;
    return files;
}

// The files as they stand after a run over before.
Files after(const Files& before, const RunResult& run) {
    Files files = joined(before, run.files);
    for (const std::string& name : run.removed) files.erase(name);
    return files;
}

}  // namespace

TEST(Archive, NothingIsWrittenThroughALinkBelowTheOutput) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "wine shows a host's symbolic link as the folder it leads to";
    const std::string linked = ": a symbolic link stands there, not followed\r\n";
    struct Case {
        std::string link, target;  // the link made below the run's directory, and where it leads
        Files before;              // what an earlier run left
        std::string err;
        Files files;  // what the run writes
    } cases[] = {
        // A folder above an image's: that image is not done, the others are.
        {"out/sub", "../elsewhere", {},
         "d88extract: \"arc/sub/ts.D77\": cannot make the folder \"out/sub\"" + linked + summary(2, 0, 1, 2, 0, 0, 1),
         lsnOutput},
        // The image's folder itself.
        {"out/lsn", "../elsewhere", {},
         "d88extract: \"arc/lsn.d88\": cannot make the folder \"out/lsn\"" + linked + summary(2, 0, 1, 2, 0, 0, 1),
         tsOutput},
        // A disk's folder in the image's folder of an earlier run: the image stays marked as not
        // complete, to be done again.
        {"out/lsn/disk1", "../../elsewhere", {{"out/lsn/MINE.TXT", "mine"}},
         "d88extract: \"arc/lsn.d88\": cannot complete its folder \"out/lsn\": \"out/lsn/disk1\"" + linked +
             summary(2, 0, 2, 4, 0, 0, 1),
         joined(tsOutput, {{"out/lsn/.unfinished.d88extract", ""}})},
        // The working folder: nothing is done.
        {"out/.work.d88extract", "../elsewhere", {},
         "d88extract: cannot make the folder \"out/.work.d88extract\"" + linked, {}},
    };
    for (const Case& c : cases) {
        const std::string dir = freshRunDirectory();
        fs::create_directories(fs::path(dir) / "elsewhere");
        fs::create_directories((fs::path(dir) / c.link).parent_path());
        fs::create_directory_symlink(c.target, fs::path(dir) / c.link);
        RunOptions options;
        options.directory = dir;
        options.filesBefore = joined(twoImages(), c.before);
        const RunResult run = runProgram(extractor(), {"-C", "out", "arc"}, options);
        EXPECT_EQ(run.status, 1) << c.link;
        EXPECT_EQ(run.err, c.err) << c.link;
        EXPECT_EQ(run.files, c.files) << c.link;
        for (const std::string& folder : run.directories) EXPECT_NE(folder.rfind("elsewhere/", 0), 0u) << c.link;
    }
}

TEST(Archive, AnImageWhoseFileCannotBeWrittenIsDoneAgain) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "a file-size limit of this system";
    // DATA.BIN, 1536 bytes, passes the limit; the other files and the records are within it.
    RunOptions options;
    options.filesBefore = twoImages();
    options.fileSizeLimit = 1024;
    const RunResult limited = runProgram(extractor(), {"--json", "-C", "out", "arc"}, options);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "d88extract: \"arc/lsn.d88\": cannot write \"out/lsn/disk1/DATA.BIN\": File too large\r\n"
                           "d88extract: \"arc/lsn.d88\": its folder \"out/lsn\" is not made: not every file of it "
                           "could be written\r\n" +
                               summary(2, 0, 2, 2, 0, 2, 1));
    EXPECT_EQ(withoutRecords(limited.files), tsOutput) << "no folder of lsn.d88, whole or not";
    // Its catalogue tells of no file of it: one record says the folder is not made.
    const std::vector<nlohmann::json> records = jsonLines(limited.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], nlohmann::json::parse(R"({"image":"arc/lsn.d88","result":"notWritten","folder":"out/lsn",)"
                                                R"("error":"not every file of it could be written"})"));
    for (const nlohmann::json& record : records) {
        if (record["image"] == "arc/lsn.d88") {
            EXPECT_FALSE(record.contains("path")) << record;
        }
    }
    EXPECT_EQ(limited.files.count("out/sub/ts/.records.d88extract"), 1u);
    EXPECT_EQ(limited.directories, (std::vector<std::string>{"arc", "arc/sub", "out", "out/sub", "out/sub/ts",
                                                             "out/sub/ts/disk1"}));
    // The next run with --resume does it again, and only it.
    const Files before = after(twoImages(), limited);
    const RunResult resumed = runOnFiles({"--resume", "-C", "out", "arc"}, before);
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, summary(2, 1, 1, 2, 0, 0, 0));
    EXPECT_EQ(resumed.files, lsnOutput);
}

TEST(Archive, ARunRemovesNoImageOfItsOwn) {
    // The output is the archive; what stopped runs left holds an image given as a PATH, and a
    // second name of another image. Both are left; the rest that was left goes.
    const fs::path dir = freshRunDirectory();
    const Files images = {{"arch/a.d88", text(buildImage({lsnGameDisk()}))},
                          {"arch/.work.d88extract/1/disk1/x.d88", text(buildImage({tsTableDisk()}))}};
    for (const auto& [name, bytes] : images) ASSERT_TRUE(saveBytes((dir / name).string(), Bytes(bytes.begin(), bytes.end())));
    fs::create_directories(dir / "arch/.work.d88extract/9");
    fs::create_hard_link(dir / "arch/a.d88", dir / "arch/.work.d88extract/9/A.D88");
    RunOptions options;
    options.directory = dir.string();
    options.filesBefore = joined(images, {{"arch/.work.d88extract/5/disk1/OLD.BIN", "old"},
                                          {"arch/.work.d88extract/9/A.D88", images.at("arch/a.d88")}});
    const RunResult run = runProgram(extractor(), {"-C", "arch", "arch", "arch/.work.d88extract/1/disk1/x.d88"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "d88extract: left as it is: \"arch/.work.d88extract/1\": it holds "
              "\"arch/.work.d88extract/1/disk1/x.d88\", an image of the run\r\n"
              "d88extract: left as it is: \"arch/.work.d88extract/9\": it holds \"arch/a.d88\", an image of the run\r\n" +
                  summary(2, 0, 2, 4, 0, 0, 0));
    EXPECT_EQ(run.removed, std::vector<std::string>{"arch/.work.d88extract/5/disk1/OLD.BIN"});
    EXPECT_EQ(run.files, (Files{{"arch/a/disk1/DATA.BIN", text(data)},
                                {"arch/a/disk1/HELLO.BAS", text(hello)},
                                {"arch/x/disk1/PROG.BAS", text(prog)},
                                {"arch/x/disk1/TABLE.DAT", text(table)}}));
}

TEST(Archive, ImageNamesAsLongAsTheFileSystemTakes) {
    // 255 bytes with the extension: the working folder's name is the image's number, not the
    // folder's name and more.
    const std::string name(251, 'n');
    const RunResult run = runOnFiles({"-C", "out", "arc"}, {{"arc/" + name + ".d88", text(buildImage({lsnGameDisk()}))}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, summary(1, 0, 1, 2, 0, 0, 0));
    EXPECT_EQ(run.files, (Files{{"out/" + name + "/disk1/DATA.BIN", text(data)},
                                {"out/" + name + "/disk1/HELLO.BAS", text(hello)}}));
}

TEST(Archive, OneRunAtATimeWritesIntoAnOutput) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "runs a native process beside another";
    const fs::path dir = freshRunDirectory();
    for (const auto& [name, bytes] : twoImages()) ASSERT_TRUE(saveBytes((dir / name).string(), Bytes(bytes.begin(), bytes.end())));
    // Another holds the output: the run says so and waits for it, writing nothing meanwhile.
    fs::create_directories(dir / "out");
    const int held = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const pid_t waiting = start({"-C", "out", "arc"}, dir, "/dev/null", dir / "err.txt");
    const std::string note = "d88extract: \"out\" is in use by another run of d88extract: waiting for it to end\r\n";
    for (int tries = 0; tries < 200 && contents(dir / "err.txt").empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(contents(dir / "err.txt"), note);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    close(held);
    EXPECT_EQ(wait(waiting), 0);
    EXPECT_EQ(contents(dir / "err.txt"), note + summary(2, 0, 2, 4, 0, 0, 0));
    fs::remove_all(dir / "out");

    // Two runs at once over many images: each writes every file, one after the other.
    Files expected;
    for (int index = 0; index < 300; ++index) {
        const std::string folder = "d" + std::to_string(index % 10) + "/i" + std::to_string(index);
        ASSERT_TRUE(saveBytes((dir / "many" / (folder + ".d88")).string(), buildImage({lsnGameDisk()})));
        expected[folder + "/disk1/DATA.BIN"] = text(data);
        expected[folder + "/disk1/HELLO.BAS"] = text(hello);
    }
    const pid_t first = start({"-j", "4", "-C", "out", "many"}, dir);
    const pid_t second = start({"-j", "4", "-C", "out", "many"}, dir);
    EXPECT_EQ(wait(first), 0);
    EXPECT_EQ(wait(second), 0);
    EXPECT_EQ(treeOf(dir / "out"), expected);
    EXPECT_FALSE(fs::exists(dir / "out" / ".work.d88extract"));
    fs::remove_all(dir);
}

TEST(Archive, TheRecordsOfAResumedRunAreTheWholeCatalogue) {
    const Files files = archive();
    for (const std::string spelling : {"", "./"}) {
        const std::vector<std::string> args = {"--json", "-C", spelling + "out", spelling + "arc"};
        std::vector<std::string> resume = args;
        resume.insert(resume.begin(), "--resume");
        const RunResult whole = runOnFiles(args, files);
        ASSERT_EQ(whole.status, 1) << "junk.d88 is no image";
        // What runs stopped at various moments leave, over a run given the other spelling:
        // mixed not begun, lsn being moved into its folder, damaged done without --json. A folder
        // whose records were written for another path is done again, ts among them.
        const RunResult earlier = runOnFiles({"--json", "-C", "out", spelling.empty() ? "./arc" : "arc"}, files);
        Files left = after(files, earlier);
        for (const auto& [name, bytes] : earlier.files) {
            if (name.rfind("out/mixed/", 0) == 0) left.erase(name);
        }
        left["out/lsn/.unfinished.d88extract"] = "";
        left.erase("out/damaged/.records.d88extract");
        left["out/.work.d88extract/1/disk1/DATA.BIN"] = "cut";
        const RunResult resumed = runOnFiles(resume, left);
        EXPECT_EQ(resumed.status, 1);
        EXPECT_EQ(resumed.out, whole.out) << spelling;
        // The records of a folder left as it was tell of the run that made it.
        EXPECT_EQ(withoutRecords(filesBelow(after(left, resumed), "out/")), withoutRecords(filesBelow(whole.files, "out/")))
            << spelling;
        EXPECT_EQ(resumed.err.substr(resumed.err.find("d88extract: images")), summary(5, 0, 5, 8, 1, 0, 1)) << spelling;
    }
}

// Given in the other order, two images of one file name swap folders: a folder's records tell of
// the file they were written of, and a folder of another file is done again.
TEST(Archive, AResumedRunGivesNoImageTheRecordsOfAnother) {
    const Files files = {{"a/x.d88", text(buildImage({lsnGameDisk()}))}, {"b/x.d88", text(buildImage({tsTableDisk()}))}};
    const RunResult first = runOnFiles({"--json", "-C", "out", "a/x.d88", "b/x.d88"}, files);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> swapped = {"--json", "-C", "out", "b/x.d88", "a/x.d88"};
    std::vector<std::string> resume = swapped;
    resume.insert(resume.begin(), "--resume");
    const RunResult resumed = runOnFiles(resume, after(files, first));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, runOnFiles(swapped, files).out);
    EXPECT_EQ(resumed.err, summary(2, 0, 2, 4, 0, 0, 0));
}

TEST(Archive, InputsThatAreNoFilesAreNotOpened) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "FIFOs and devices of this system";
    const fs::path dir = freshRunDirectory();
    fs::create_directories(dir / "arc");
    ASSERT_EQ(mkfifo((dir / "pipe.d88").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "arc/fifo.d88").c_str(), 0644), 0);
    fs::create_symlink("nowhere.d88", dir / "gone.d88");
    fs::create_symlink("arc/lsn.d88", dir / "alias.d88");
    RunOptions options;
    options.directory = dir.string();
    options.filesBefore = {{"arc/lsn.d88", text(buildImage({lsnGameDisk()}))}};
    // A FIFO that is opened for reading waits for a writer: the run would not end.
    const RunResult run = runProgram(
        extractor(), {"-C", "out", "pipe.d88", "gone.d88", "/dev/null", "arc", "arc/lsn.d88", "alias.d88"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "d88extract: \"pipe.d88\": not read: it is a FIFO\r\n"
              "d88extract: \"gone.d88\": not read: it is a symbolic link that leads nowhere\r\n"
              "d88extract: \"/dev/null\": not read: it is a device\r\n"
              "d88extract: \"arc/fifo.d88\": not read: it is a FIFO\r\n"
              "d88extract: \"arc/lsn.d88\" is \"arc/lsn.d88\" again: taken once\r\n"
              "d88extract: \"alias.d88\" is \"arc/lsn.d88\" again: taken once\r\n" +
                  summary(1, 0, 1, 2, 0, 0, 4));
    EXPECT_EQ(withoutRecords(run.files), lsnOutput);
}

TEST(Archive, AnImagesOwnProblemsAreInItsRecord) {
    const Bytes image = buildImage({lsnGameDisk()});
    const Bytes past = concat({image, Bytes(100, 0xE5)});
    const Bytes cutOff(image.begin(), image.end() - 4096);
    struct Case {
        Bytes bytes;
        std::string record;  // the image's record, before its entries'
        std::size_t entries;  // the records of the files and of the disk after them
    } cases[] = {
        {past, R"({"image":"in.d88","size":)" + std::to_string(past.size()) +
                   R"(,"problems":[{"kind":"bytesPast","bytes":100}]})",
         3},
        {cutOff, R"({"image":"in.d88","size":)" + std::to_string(cutOff.size()) +
                     R"(,"problems":[{"kind":"cutOff","claimed":)" + std::to_string(image.size()) + "}]}",
         3},
        {image, "", 3},
    };
    for (const Case& c : cases) {
        const RunResult run = runOnImage(extractor(), {"--json", "-C", "out", "in.d88"}, c.bytes);
        EXPECT_EQ(run.status, 0) << c.record << run.err;
        const std::size_t end = run.out.find("\r\n");
        const std::string first = run.out.substr(0, end);
        if (c.record.empty()) {
            EXPECT_EQ(first.find("\"problems\""), std::string::npos) << "a whole image has no record of its own";
        } else {
            EXPECT_EQ(first, c.record);
        }
        EXPECT_EQ(jsonLines(run.out).size(), c.entries + (c.record.empty() ? 0 : 1));
    }
}

TEST(Archive, ProgressLineOnATerminalOnly) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "a pseudo-terminal of this system";
    const fs::path dir = freshRunDirectory();
    constexpr int images = 30;
    for (int index = 0; index < images; ++index) {
        ASSERT_TRUE(saveBytes((dir / "arc" / formatName("a%02d.d88", index)).string(), buildImage({lsnGameDisk()})));
    }
    ASSERT_TRUE(saveBytes((dir / "arc/b.d88").string(), buildImage({damagedDisk()})));
    // A narrow terminal, where the whole line would not fit.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 40;
    int terminal = -1;
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        // Raw, so that the bytes read are the bytes written (no CR added before each LF).
        termios settings{};
        tcgetattr(0, &settings);
        cfmakeraw(&settings);
        tcsetattr(0, TCSANOW, &settings);
        if (chdir(dir.c_str()) != 0) _exit(125);
        const int out = ::open("/dev/null", O_WRONLY);
        dup2(out, 1);
        const std::string program = extractor();
        execl(program.c_str(), program.c_str(), "-j", "1", "-C", "out", "arc", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    std::string seen;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(wait(child), 0);
    const std::string note =
        "d88extract: \"arc/b.d88\": \"out/b/disk1/CUT.BIN\": only 512 of 1024 bytes could be read; the rest is zero "
        "bytes\r\n";
    const std::string last = summary(images + 1, 0, images + 1, 2 * images, 1, 0, 0);
    // Nothing of the line is left: it was taken away before the note and at the end.
    EXPECT_EQ(screenOf(seen), screenOf(note + last)) << seen;
    EXPECT_TRUE(seen.ends_with(last));
    // Drawn, each time within the width less one column and with its parts whole, and no more
    // than ten times a second (the first drawing comes at once).
    const std::vector<std::string> drawn = progressDrawings(seen);
    ASSERT_FALSE(drawn.empty()) << seen;
    const std::regex form("d88extract: images [0-9]+/" + std::to_string(images + 1) +
                          "(, [0-9]+\\.[0-9]/[0-9]+\\.[0-9] MiB)?(, [0-9]+ files)?(, [0-9]+\\.[0-9] MiB/s)?"
                          "(, [0-9]+:[0-9][0-9] left)? *");
    for (const std::string& line : drawn) {
        EXPECT_LT(line.size(), 40u) << line;
        EXPECT_TRUE(std::regex_match(line, form)) << line;
    }
    EXPECT_LE(static_cast<double>(drawn.size()), 2 + 10 * took.count()) << seen;
    fs::remove_all(dir);

    // In a pipe: the notes alone.
    Files files = {{"arc/a.d88", text(buildImage({lsnGameDisk()}))}, {"arc/b.d88", text(buildImage({damagedDisk()}))}};
    const RunResult piped = runOnFiles({"-C", "out", "arc"}, files);
    EXPECT_EQ(piped.err, note + summary(2, 0, 2, 2, 1, 0, 0));
}

TEST(Archive, AFolderThatCannotBeReadIsNotedAndTheOthersAreDone) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "wine runs only as the user who owns its prefix";
    RunOptions options;
    options.filesBefore = {{"arc/a/lsn.d88", text(buildImage({lsnGameDisk()}))},
                           {"arc/b/ts.d88", text(buildImage({tsTableDisk()}))},
                           {"arc/c/lsn.d88", text(buildImage({lsnGameDisk()}))}};
    options.modes = {{"arc/b", fs::perms::none}};
    options.unprivileged = true;
    const RunResult run = runProgram(extractor(), {"-C", "out", "arc"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "d88extract: cannot read the folder \"arc/b\": Permission denied\r\n" + summary(2, 0, 2, 4, 0, 0, 1));
    EXPECT_EQ(run.files, (Files{{"out/a/lsn/disk1/DATA.BIN", text(data)},
                                {"out/a/lsn/disk1/HELLO.BAS", text(hello)},
                                {"out/c/lsn/disk1/DATA.BIN", text(data)},
                                {"out/c/lsn/disk1/HELLO.BAS", text(hello)}}));
}

// A disk of a file system other than the two layouts, as the table's row reads it: a FAT12 disk
// beside an lsn one in one image. Its folder becomes a folder, each file gets its directory's
// time, and its records carry the file system's facts in place of slot, track and sector.
TEST(Archive, ADiskOfAnotherFileSystemIsReadWithItsFoldersAndTimes) {
    const FatDisk fat = folderFatDisk();
    const Bytes image = buildImage({fat.disk(), lsnGameDisk()});
    const RunResult run = runOnImage(extractor(), {"--json", "-C", "out", "in.d88"}, image);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, summary(1, 0, 2, 4, 0, 0, 0));
    const Files files = filesBelow(withoutRecords(run.files), "out/in/");
    const Bytes readme = patternBytes(1500, 41), deep = patternBytes(100, 42);
    EXPECT_EQ(files.at("disk1/README.TXT"), toString(readme));
    EXPECT_EQ(files.at("disk1/SUB/DEEP.BIN"), toString(deep));
    EXPECT_EQ(files.at("disk2/HELLO.BAS"), toString(hello));  // the lsn disk as d88lsn reads it
    // 1993-01-01 12:00:00, read as UTC.
    EXPECT_EQ(run.modified.at("out/in/disk1/README.TXT"), 725889600);
    EXPECT_EQ(run.modified.at("out/in/disk1/SUB/DEEP.BIN"), 725889600);
    EXPECT_EQ(linesOf(run.out, R"({"image":"in.d88","disk":1,"layout":"fat","name":"README)"),
              R"({"image":"in.d88","disk":1,"layout":"fat","name":"README.TXT","nameHex":"524541444d452e545854",)"
              R"("size":1500,"path":"out/in/disk1/README.TXT","result":"written","modified":"1993-01-01T12:00:00",)"
              R"("facts":{"attributes":"archive"},"crc32":")" + crc32Of(toString(readme)) + R"(","sha1":")" +
                  sha1sumOf(toString(readme)) + "\"}\r\n");
    const std::vector<nlohmann::json> records = jsonLines(run.out);
    ASSERT_GE(records.size(), 2u);
    const nlohmann::json& deepRecord = records[1];
    EXPECT_EQ(deepRecord["folder"], nlohmann::json::array({"SUB"}));
    EXPECT_EQ(deepRecord["path"], "out/in/disk1/SUB/DEEP.BIN");
    EXPECT_EQ(deepRecord["facts"]["attributes"], "read-only");

    // Forced to the other layout, the FAT disk gives what d88lsn would take from it: nothing.
    const RunResult forced = runOnImage(extractor(), {"--layout=fat", "-C", "out", "in.d88"}, image);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "d88extract: \"in.d88\": disk 2 does not fit the layout fat: no file is written\r\n" +
                              summary(1, 0, 2, 2, 0, 0, 0));
}

namespace {

// A CP/M disk in the geometry of pc88-2d (40 x 2 x 16 x 256, a boot area of 4 tracks, blocks of
// 2 KB from the directory's): GAME.COM's 24 records in blocks 2 and 3, 3000 bytes of it written,
// the rest 0xE5.
Disk cpmGameDisk(const Bytes& data) {
    Bytes raw(40 * 2 * 16 * 256, 0xE5);
    const std::size_t area = 4 * 16 * 256;
    Bytes entry(32, 0);
    const std::string_view name = "GAME    COM";
    std::copy(name.begin(), name.end(), entry.begin() + 1);
    entry[15] = 24;
    entry[16] = 2, entry[17] = 3;
    std::copy(entry.begin(), entry.end(), raw.begin() + area);
    std::copy(data.begin(), data.end(), raw.begin() + area + 2 * 2048);
    return diskFromRaw(raw, 40, 2, 16, 1, 0x00);
}

}  // namespace

// Each file system of the table, a disk of it in one image: d88extract reads each in its own,
// and every file comes out with the bytes its file system's length rule gives.
TEST(Archive, EachFileSystemOfTheTableIsExtractedByteExact) {
    const Bytes prog = patternBytes(2348, 24), hu = patternBytes(300, 25), fb = patternBytes(300, 26),
                game = patternBytes(3000, 27);
    N88Disk n88 = n88Disk("2D");
    addN88File(n88, "PROG", "BAS", 0x80, prog, {9, 2});
    addN88File(n88, "TEXT", "", 0x00, Bytes{'1', '0', ' ', 'E', 'N', 'D', '\r', '\n', 0x1A}, {5});
    HuDisk x1(HuDisk::twoD);
    x1.writeFile({3}, hu);
    x1.addEntry(huEntry(0x02, "PROGRAM", "Bas", 300, 3));
    FbDisk fm;
    fm.writeFile({4}, fb);
    fm.addEntry(fbEntry("PROGRAM", 0, false, false, 4));
    const Bytes image = buildImage({folderFatDisk().disk(), n88.disk, x1.disk(), fm.disk(), cpmGameDisk(game)});
    const RunResult run = runOnImage(extractor(), {"--json", "-C", "out", "in.d88"}, image);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto with = [](Bytes bytes, std::size_t size, std::uint8_t fill) {
        bytes.resize(size, fill);
        return toString(bytes);
    };
    const Files expected = {
        {"disk1/README.TXT", toString(patternBytes(1500, 41))},
        {"disk1/SUB/DEEP.BIN", toString(patternBytes(100, 42))},
        // N88-BASIC: whole sectors of the last cluster, as its FAT counts them; ASCII to the 0x1A.
        {"disk2/PROG.BAS", with(prog, 2560, 0)},
        {"disk2/TEXT", "10 END\r\n"},
        {"disk3/PROGRAM.Bas", toString(hu)},
        // F-BASIC: the sectors of the last cluster its FAT's mark counts.
        {"disk4/PROGRAM", with(fb, 512, 0)},
        // CP/M: the records its extents count.
        {"disk5/GAME.COM", with(game, 3072, 0xE5)},
    };
    EXPECT_EQ(filesBelow(withoutRecords(run.files), "out/in/"), expected);
    EXPECT_EQ(run.err, summary(1, 0, 5, 7, 0, 0, 0));
    std::vector<std::string> layouts;
    for (const nlohmann::json& record : jsonLines(run.out)) {
        if (record.contains("path")) layouts.push_back(record["layout"]);
    }
    EXPECT_EQ(layouts, (std::vector<std::string>{"fat", "fat", "n88", "n88", "hubasic", "fbasic", "cpm"}));
}

// A CP/M disk definition of the user's, in cpmtools' format, and --layout=cpm:NAME to read every
// disk by it and no other; a name no definition has is refused by the run, not the command line.
TEST(Archive, AUsersDiskDefinitionReadsCpmDisks) {
    const Bytes game = patternBytes(3000, 27);
    const std::string defs =
        "# the PC-8801's, as someone wrote it\n"
        "diskdef mine\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n  boottrk 4\n"
        "  os 2.2\nend\n";
    const Files files = {{"in.d88", toString(buildImage({cpmGameDisk(game)}))}, {"defs", defs}};
    const RunResult run = runOnFiles({"--json", "--diskdefs=defs", "--layout=cpm:mine", "-C", "out", "in.d88"}, files);
    EXPECT_EQ(run.status, 0) << run.err;
    Bytes whole = game;
    whole.resize(3072, 0xE5);
    EXPECT_EQ(filesBelow(withoutRecords(run.files), "out/in/"), (Files{{"disk1/GAME.COM", toString(whole)}}));
    EXPECT_EQ(jsonLines(run.out).front()["layout"], "cpm");

    const RunResult missing = runOnFiles({"--diskdefs=nothere", "-C", "out", "in.d88"}, files);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("d88extract: cannot read the disk definitions \"nothere\": ")) << missing.err;
    EXPECT_TRUE(filesBelow(missing.files, "out/").empty());
}

// CP/M users 0 and 3 each hold an A.TXT, and A~2.TXT is a file of its own: no file replaces
// another, and the later of the two A.TXT is written under the first number no file holds.
TEST(Archive, AFileOfANameTheFolderHoldsIsWrittenUnderANumber) {
    Bytes raw(40 * 2 * 16 * 256, 0xE5);
    const std::size_t area = 4 * 16 * 256;
    const auto entry = [&](std::size_t slot, std::uint8_t user, std::string_view name, std::uint8_t block) {
        Bytes bytes(32, 0);
        bytes[0] = user;
        std::copy(name.begin(), name.end(), bytes.begin() + 1);
        bytes[15] = 16;  // records: one block of 2048 bytes
        bytes[16] = block;
        std::copy(bytes.begin(), bytes.end(), raw.begin() + static_cast<std::ptrdiff_t>(area + slot * 32));
        const Bytes data = patternBytes(2048, block);
        std::copy(data.begin(), data.end(), raw.begin() + static_cast<std::ptrdiff_t>(area + block * 2048));
    };
    entry(0, 0, "A       TXT", 2);
    entry(1, 0, "A~2     TXT", 3);
    entry(2, 3, "A       TXT", 4);
    const RunResult run = runOnImage(extractor(), {"-C", "out", "in.d88"}, buildImage({diskFromRaw(raw, 40, 2, 16, 1, 0x00)}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesBelow(withoutRecords(run.files), "out/in/"),
              (Files{{"disk1/A.TXT", toString(patternBytes(2048, 2))},
                     {"disk1/A~2.TXT", toString(patternBytes(2048, 3))},
                     {"disk1/A~3.TXT", toString(patternBytes(2048, 4))}}));
    EXPECT_EQ(run.err, "d88extract: \"in.d88\": \"A.TXT\" is there twice (disk 1): the later written as \"A~3.TXT\"\r\n" +
                           summary(1, 0, 1, 3, 0, 0, 0));
}
