// d88info: the program as a user runs it, and the layout guess on images made by our builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "image_file.h"
#include "info.h"
#include "run_program.h"

namespace {

using namespace d88test;
using namespace d88;
using nlohmann::json;

const std::string program = D88INFO_PATH;

RunResult runInfo(const Bytes& image, const std::vector<std::string>& args = {"image.d88"}) {
    RunOptions options;
    options.filesBefore["image.d88"] = toString(image);
    return runProgram(program, args, options);
}

std::vector<std::string> anomalyLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("    ! ")) lines.push_back(line);
    }
    return lines;
}

DiskInfo inspect(const Disk& disk) {
    const ImageFile file(buildImage({disk}));
    D88Image image;
    if (!image.open(file.path())) throw std::runtime_error("cannot open the image");
    return inspectDisk(image, 0);
}

Disk gamesDisk() {
    Disk disk = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("README", "", 30, 1)}, 2);
    disk.name = "GAMES";
    disk.media = 0x10;
    return disk;
}

Disk mainDisk() { return tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000)}, 3); }

const std::string usage = program +
    " [d88file] [--json]\r\n"
    "Shows each disk of a D88 image: name, media byte, size, tracks present, which extractor\r\n"
    "(d88lsn or d88ts) reads its directory, and a map of the sectors of every track.\r\n"
    "--json prints the same as one JSON document.\r\n";

TEST(D88Info, WrongCommandLineGetsTheUsageTextAndStatus1) {
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {"--json"}, {"image.d88", "other.d88"}, {"image.d88", "--json", "--json"},
        {"--help"}, {"image.d88", "--text"},
    };
    for (const auto& args : commandLines) {
        const RunResult result = runInfo(buildImage({gamesDisk()}), args);
        const std::string shown = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, "Usage: " + usage) << shown;
        EXPECT_TRUE(result.files.empty()) << shown;
    }
}

TEST(D88Info, ImageThatCannotBeOpenedIsRefusedWithStatus1) {
    for (const bool asJson : {false, true}) {
        std::vector<std::string> args = {"missing.d88"};
        if (asJson) args.push_back("--json");
        const RunResult result = runInfo({}, args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "d88info: cannot open \"missing.d88\": No such file or directory\r\n");
        EXPECT_TRUE(result.files.empty());
    }
}

TEST(D88Info, ShowsEveryDiskWithItsLayoutAndSectorMap) {
    const RunResult result = runInfo(buildImage({gamesDisk(), mainDisk()}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(result.out,
              "image.d88: 2 disks\r\n"
              "disk 0: \"GAMES\", media 0x10, 10192 bytes, 2 tracks present\r\n"
              "  layout lsn, 2 files: run d88lsn\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02\r\n"
              "  track 01: 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02, 00 01 05 02, "
              "00 01 06 02, 00 01 07 02, 00 01 08 02, 00 01 09 02\r\n"
              "disk 1: \"\", media 0x00, 15600 bytes, 3 tracks present\r\n"
              "  layout ts, 1 file: run d88ts\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02, 00 00 0a 02\r\n"
              "  track 01: 00 01 01 01, 00 01 02 01, 00 01 03 01, 00 01 04 01, 00 01 05 01, "
              "00 01 06 01, 00 01 07 01, 00 01 08 01, 00 01 09 01, 00 01 0a 01, 00 01 0b 01, "
              "00 01 0c 01, 00 01 0d 01, 00 01 0e 01, 00 01 0f 01, 00 01 10 01\r\n"
              "  track 02: 01 00 01 02, 01 00 02 02, 01 00 03 02, 01 00 04 02, 01 00 05 02, "
              "01 00 06 02, 01 00 07 02, 01 00 08 02, 01 00 09 02, 01 00 0a 02\r\n");
}

TEST(D88Info, ImageWithoutAWholeDiskHeaderShowsNoDisks) {
    const RunResult text = runInfo(Bytes(0x2AF, 0));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "image.d88: 0 disks\r\n");
    const RunResult asJson = runInfo({}, {"--json", "image.d88"});
    EXPECT_EQ(asJson.status, 0);
    EXPECT_EQ(asJson.out, "{\"disks\":[]}\r\n");
    EXPECT_EQ(text.err + asJson.err, "");
}

TEST(D88Info, DiskNameIsShownWithControlBytesEscaped) {
    Disk disk = formattedDisk(1, 1, 0);
    disk.name = "A\x01\"\\\x7f\x1b[2J\x83\x51~";
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("image.d88: 1 disk\r\n"
                                       "disk 0: \"A\\x01\\\"\\\\\\x7f\\x1b[2J\x83\x51~\", media 0x00, "
                                       "832 bytes, 1 track present\r\n"))
        << result.out;
}

// Track 1 (C 0, H 1) of four 256-byte sectors, changed by each case.
TEST(D88Info, FlagsEachAnomalyOfATrack) {
    struct Case {
        const char* what;
        void (*change)(std::vector<Sector>&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a well-formed track", [](std::vector<Sector>&) {}, {}},
        {"a record number missing",
         [](std::vector<Sector>& s) { s.erase(s.begin() + 2); },
         {"    ! R 03 missing\r"}},
        {"two record numbers missing",
         [](std::vector<Sector>& s) { s.erase(s.begin() + 1, s.begin() + 3); },
         {"    ! R 02-03 missing\r"}},
        {"a duplicate ID",
         [](std::vector<Sector>& s) { s[3].r = 2; },
         {"    ! sector 4 (00 01 02 01): same ID as sector 2\r"}},
        {"an N that differs",
         [](std::vector<Sector>& s) {
             s[2].n = 2;
             s[2].data.resize(512);
         },
         {"    ! sector 3 (00 01 03 02): N differs from the track's 01\r"}},
        {"half the track with another N: the first N recorded counts",
         [](std::vector<Sector>& s) {
             for (int i : {2, 3}) {
                 s[i].n = 2;
                 s[i].data.resize(512);
             }
         },
         {"    ! sector 3 (00 01 03 02): N differs from the track's 01\r",
          "    ! sector 4 (00 01 04 02): N differs from the track's 01\r"}},
        {"a data size that is not 128 x 2^N",
         [](std::vector<Sector>& s) { s[1].data.resize(200); },
         {"    ! sector 2 (00 01 02 01): 200 data bytes, not 256\r"}},
        {"an N far too large for any data size",
         [](std::vector<Sector>& s) { s[1].n = 0xFF; },
         {"    ! sector 2 (00 01 02 ff): N differs from the track's 01\r",
          "    ! sector 2 (00 01 02 ff): 256 data bytes, not 128 x 2^255\r"}},
        {"a cylinder or head that differs from the track's",
         [](std::vector<Sector>& s) {
             s[0].h = 0;
             s[3].c = 1;
         },
         {"    ! sector 1 (00 00 01 01): C H differ from 00 01\r",
          "    ! sector 4 (01 01 04 01): C H differ from 00 01\r"}},
    };
    for (const Case& c : cases) {
        Disk disk;
        disk.tracks[1] = formattedTrack(1, 4, 1);
        c.change(disk.tracks[1].sectors);
        const RunResult result = runInfo(buildImage({disk}));
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(anomalyLines(result.out), c.expected) << c.what << "\n" << result.out;
    }
}

TEST(D88Info, TrackOfMoreSectorsThanShownIsCut) {
    Disk disk;
    for (int i = 0; i < 300; ++i) {
        Sector sector;
        sector.r = static_cast<std::uint8_t>(i % 250 + 1);
        sector.n = 0;
        sector.data.assign(128, 0);
        disk.tracks[0].sectors.push_back(sector);
    }
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> anomalies = anomalyLines(result.out);
    ASSERT_EQ(anomalies.size(), 7u);
    EXPECT_EQ(anomalies[0], "    ! sector 251 (00 00 01 00): same ID as sector 1\r");
    EXPECT_EQ(anomalies[5], "    ! sector 256 (00 00 06 00): same ID as sector 6\r");
    EXPECT_EQ(anomalies[6], "    ! more than 256 sectors; the first 256 are shown\r");
    const std::size_t trackLine = result.out.find("  track 00: ");
    const std::string line = result.out.substr(trackLine, result.out.find('\n', trackLine) - trackLine);
    EXPECT_EQ(std::count(line.begin(), line.end(), ',') + 1, 256);
}

TEST(D88Info, JsonParsesBackToTheSameFacts) {
    Disk games = gamesDisk();
    games.name = "\x83\x51\x81\x5B";  // Shift_JIS, not UTF-8
    Disk odd;
    odd.name = "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF";  // UTF-8
    odd.media = 0xFF;
    odd.tracks[5] = formattedTrack(5, 5, 1);
    odd.tracks[5].sectors[3].r = 2;
    odd.tracks[5].sectors.erase(odd.tracks[5].sectors.begin() + 2);

    const RunResult result = runInfo(buildImage({games, odd}), {"image.d88", "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(result.out.ends_with("}\r\n"));
    EXPECT_TRUE(std::all_of(result.out.begin(), result.out.end(),
                            [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }));
    const json document = json::parse(result.out);
    ASSERT_EQ(document["disks"].size(), 2u);

    const json& first = document["disks"][0];
    EXPECT_EQ(first["index"], 0);
    EXPECT_EQ(first["name"], "\xEF\xBF\xBDQ\xEF\xBF\xBD[");  // each stray byte as U+FFFD
    EXPECT_EQ(first["nameHex"], "8351815b");
    EXPECT_EQ(first["media"], 0x10);
    EXPECT_EQ(first["size"], 10192);
    EXPECT_EQ(first["tracksPresent"], 2);
    EXPECT_EQ(first["layout"], "lsn");
    EXPECT_EQ(first["extractor"], "d88lsn");
    EXPECT_EQ(first["files"], 2);
    ASSERT_EQ(first["tracks"].size(), 2u);
    EXPECT_EQ(first["tracks"][1]["track"], 1);
    EXPECT_EQ(first["tracks"][1]["sectors"].size(), 9u);
    EXPECT_EQ(first["tracks"][1]["sectors"][8], json::parse(R"({"c":0,"h":1,"r":9,"n":2,"size":512})"));
    EXPECT_EQ(first["tracks"][1]["anomalies"], json::array());

    const json& second = document["disks"][1];
    EXPECT_EQ(second["name"], odd.name);
    EXPECT_EQ(second["nameHex"], "e38387e382a3e382b9e382af");
    EXPECT_EQ(second["media"], 255);
    EXPECT_EQ(second["tracksPresent"], 1);
    EXPECT_EQ(second["layout"], "unknown");
    EXPECT_TRUE(second["extractor"].is_null());
    EXPECT_TRUE(second["files"].is_null());
    EXPECT_EQ(second["tracks"][0]["track"], 5);
    EXPECT_EQ(second["tracks"][0]["sectors"][2], json::parse(R"({"c":2,"h":1,"r":2,"n":1,"size":256})"));
    EXPECT_EQ(second["tracks"][0]["anomalies"], json::parse(R"([
        {"kind":"duplicateId","sector":2,"sameAs":1},
        {"kind":"missingRecords","firstRecord":3,"lastRecord":4}])"));
}

TEST(D88Info, TruncatedImageShowsTheSectorsWhoseHeadersAreWhole) {
    Bytes image = buildImage({gamesDisk()});
    image.resize(0x2B0 + 12 * 528 + 20);  // inside the data of track 1's fourth sector
    const RunResult result = runInfo(image);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "image.d88: 1 disk\r\n"
              "disk 0: \"GAMES\", media 0x10, 10192 bytes, 2 tracks present\r\n"
              "  layout lsn, 2 files: run d88lsn\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02\r\n"
              "  track 01: 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02\r\n");
}

// Every length of a small image: the sectors listed are exactly those whose header is whole.
TEST(D88Info, ImageCutAtEveryLengthListsOnlyWholeHeaders) {
    const Bytes full = buildImage({gamesDisk()});
    const ImageFile file(full);
    for (std::size_t length = 0; length <= full.size(); ++length) {
        file.rewrite(Bytes(full.begin(), full.begin() + static_cast<long>(length)));
        D88Image image;
        ASSERT_TRUE(image.open(file.path()));
        ASSERT_EQ(image.diskCount(), length >= 0x2B0 ? 1 : 0) << length;
        if (image.diskCount() == 0) continue;
        const DiskInfo disk = inspectDisk(image, 0);
        std::vector<std::size_t> expected;
        for (std::size_t t = 0; t < 2; ++t) {
            std::size_t whole = 0;
            while (whole < 9 && 0x2B0 + (9 * t + whole) * 528 + 16 <= length) ++whole;
            if (whole > 0) expected.push_back(whole);
        }
        std::vector<std::size_t> listed;
        for (const TrackInfo& track : disk.tracks) listed.push_back(track.sectors.size());
        ASSERT_EQ(listed, expected) << length;
        EXPECT_FALSE(diskText(disk).empty());
        EXPECT_FALSE(jsonText(diskJson(disk)).empty());
    }
}

TEST(LayoutGuess, RecognisesTheLayoutsOnBuilderImages) {
    const auto withoutSector = [](Disk disk, int track, int r) {
        auto& sectors = disk.tracks[track].sectors;
        sectors.erase(std::find_if(sectors.begin(), sectors.end(), [r](const Sector& s) { return s.r == r; }));
        return disk;
    };
    const auto withEmptyLsnDirectoryOnTrack0 = [](Disk disk) {
        findSector(disk, 0, 2)->data[16] = 0xFF;  // slot 1: an end mark
        return disk;
    };
    Disk e5Disk = formattedDisk(2, 9, 2);
    for (auto& [index, track] : e5Disk.tracks) {
        for (Sector& sector : track.sectors) sector.data.assign(512, 0xE5);
    }
    std::vector<Bytes> fullDirectory;
    for (int i = 0; i < 191; ++i) fullDirectory.push_back(lsnEntry("F" + std::to_string(i), "", 9, 1));

    struct Case {
        const char* what;
        Disk disk;
        const char* layout;  // nullptr: unknown
        std::int32_t files;
    };
    const Case cases[] = {
        {"lsn directory", gamesDisk(), "lsn", 2},
        {"lsn, empty directory", lsnDisk({}, 2), "lsn", 0},
        {"lsn, a 0xF9 slot passed over",
         lsnDisk({lsnEntry("\xF9OLD", "", 0xFFFF, 1), lsnEntry("NEW", "", 9, 1)}, 2), "lsn", 1},
        {"lsn, full directory without an end mark", lsnDisk(fullDirectory, 2), "lsn", 191},
        {"lsn, last track index as start", lsnDisk({lsnEntry("A", "", 164 * 9 - 1, 1)}, 2), "lsn", 1},
        {"lsn, a start beyond track 163", lsnDisk({lsnEntry("A", "", 164 * 9, 1)}, 2), nullptr, 0},
        {"lsn, a control byte in a name", lsnDisk({lsnEntry("A\x01", "", 9, 1)}, 2), nullptr, 0},
        {"lsn, track 0 without sector 9", withoutSector(gamesDisk(), 0, 9), nullptr, 0},
        {"ts directory", mainDisk(), "ts", 1},
        {"ts, empty directory", tsDisk({}, 3), "ts", 0},
        {"ts, start sector 10", tsDisk({tsEntry("A", "", 4, 10, 1)}, 3), "ts", 1},
        {"ts, start sector 11", tsDisk({tsEntry("A", "", 4, 11, 1)}, 3), nullptr, 0},
        {"ts, start track 164", tsDisk({tsEntry("A", "", 164, 1, 1)}, 3), nullptr, 0},
        {"ts, track 1 without sector 10", withoutSector(mainDisk(), 1, 10), nullptr, 0},
        {"512-byte sectors, zero bytes", formattedDisk(3, 10, 2), nullptr, 0},
        {"512-byte sectors, 0xE5 bytes", e5Disk, nullptr, 0},
        {"both fit: the one that lists more files", withEmptyLsnDirectoryOnTrack0(mainDisk()), "ts", 1},
        {"both fit, no files in either: lsn", withEmptyLsnDirectoryOnTrack0(tsDisk({}, 3)), "lsn", 0},
    };
    for (const Case& c : cases) {
        const DiskInfo disk = inspect(c.disk);
        if (c.layout == nullptr) {
            EXPECT_EQ(disk.layout, nullptr) << c.what << ": " << disk.layout->name;
            continue;
        }
        ASSERT_NE(disk.layout, nullptr) << c.what;
        EXPECT_STREQ(disk.layout->name, c.layout) << c.what;
        EXPECT_EQ(disk.files, c.files) << c.what;
    }
}

TEST(InspectDisk, DiskThatCannotBeSelectedIsSaidSo) {
    const ImageFile file(buildImage({gamesDisk()}));
    D88Image image;
    ASSERT_TRUE(image.open(file.path()));
    const DiskInfo disk = inspectDisk(image, 1);
    EXPECT_FALSE(disk.readable);
    EXPECT_EQ(diskText(disk), "disk 1: its header cannot be read\r\n");
    EXPECT_EQ(jsonText(diskJson(disk)), R"({"index":1,"error":"its header cannot be read"})");
}

}  // namespace
