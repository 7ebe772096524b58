// d88info over an archive: the bundled samples and 200 images made here by the builders, one run
// for all of them. Each report comes in order, each picture parses and renders, and the files
// that d88info lists for a layout are what that layout's extractor lists and writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace {

using namespace d88test;
using nlohmann::json;
using Files = std::map<std::string, std::string>;

// The same numbers on every platform and compiler, unlike the standard distributions.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : numbers_{seed} {}
    int below(int n) { return static_cast<int>(numbers_.below(static_cast<std::uint32_t>(n))); }
    bool chance(int percent) { return below(100) < percent; }

private:
    Lcg numbers_;
};

// Names the host takes as they are: no byte that a file name rule changes, no device name.
std::string plainName(Dice& dice, int longest, std::vector<std::string>& used) {
    static const std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
                                                  "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",
                                                  "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (!used.empty() && dice.chance(10)) return used[static_cast<std::size_t>(dice.below(static_cast<int>(used.size())))];
    std::string name;
    do {
        name.clear();
        const int length = 1 + dice.below(longest);
        for (int i = 0; i < length; ++i) name += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[dice.below(36)];
    } while (devices.count(name) > 0);
    used.push_back(name);
    return name;
}

std::string extension(Dice& dice) {
    std::string ext;
    for (int i = dice.below(4); i > 0; --i) ext += static_cast<char>('A' + dice.below(26));
    return ext;
}

// Sectors lost or given another size code, and a track lost, away from the directory track.
void damage(Dice& dice, Disk& disk, int directoryTrack) {
    const int tracks = static_cast<int>(disk.tracks.size());
    for (int i = dice.below(3); i > 0; --i) {
        const int t = dice.below(tracks);
        auto& sectors = disk.tracks.at(t).sectors;
        if (t == directoryTrack || sectors.empty()) continue;
        const auto at = sectors.begin() + dice.below(static_cast<int>(sectors.size()));
        if (dice.chance(50)) {
            sectors.erase(at);
        } else {
            at->n = 3;
        }
    }
    const int lost = 1 + dice.below(tracks - 1);
    if (dice.chance(15) && lost != directoryTrack) disk.tracks.erase(lost);
}

Disk randomLsnDisk(Dice& dice, std::vector<std::string>& names) {
    const int tracks = 3 + dice.below(10);
    std::vector<Bytes> entries;
    for (int i = dice.below(12); i > 0; --i) {
        std::string name = plainName(dice, 8, names);
        if (dice.chance(8)) name[0] = '\xF9';  // passed over
        const auto start = static_cast<std::uint16_t>(7 + dice.below(tracks * 9 + 20));
        entries.push_back(lsnEntry(name, extension(dice), start, static_cast<std::uint8_t>(dice.below(6))));
    }
    Disk disk = lsnDisk(entries, tracks);
    for (int lsn = 7; lsn < tracks * 9; ++lsn) writeLsnFile(disk, lsn, patternBytes(512, static_cast<std::uint8_t>(lsn)));
    damage(dice, disk, 0);
    return disk;
}

Disk randomTsDisk(Dice& dice, std::vector<std::string>& names, bool alsoLsn) {
    const int tracks = 3 + dice.below(10);
    std::vector<Bytes> entries;
    for (int i = dice.below(12); i > 0; --i) {
        const int size = dice.chance(5) ? 0 : dice.below(3000);
        entries.push_back(tsEntry(plainName(dice, 6, names), extension(dice), static_cast<std::uint8_t>(dice.below(tracks + 3)),
                                  static_cast<std::uint8_t>(1 + dice.below(10)), static_cast<std::uint16_t>(size)));
    }
    Disk disk = tsDisk(entries, tracks);
    if (alsoLsn) findSector(disk, 0, 2)->data[16] = 0xFF;  // an empty lsn directory as well
    damage(dice, disk, 1);
    return disk;
}

// An image of one to three disks, all of one kind: lsn, ts, or ts that fits lsn as well.
Bytes randomImage(Dice& dice) {
    const int kind = dice.below(3);
    std::vector<std::string> names;
    std::vector<Disk> disks;
    for (int i = 1 + dice.below(3); i > 0; --i) {
        disks.push_back(kind == 0 ? randomLsnDisk(dice, names) : randomTsDisk(dice, names, kind == 2));
    }
    return buildImage(disks);
}

std::string readSource(const std::string& relative) {
    std::ifstream in(std::filesystem::path(D88TOOLS_SOURCE_DIR) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool plainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
           std::string::npos;
}

struct Extractor {
    const char* layout;
    std::string program;
    int nameWidth;
};

// The listing lines and files that the extractor gives for an image, from d88info's report of
// it: its entries of that layout on every disk, in order. Entries whose names a file-name rule
// changes may leave files of other names; each of those must be of such an entry's length.
void expectExtractorAgrees(const Extractor& extractor, const std::string& name, const std::string& image,
                           const json& report) {
    std::string listing;
    std::map<std::string, std::size_t> files;  // plain name -> length of the last entry written
    std::vector<std::size_t> otherLengths;
    for (const json& disk : report["disks"]) {
        for (const json& fit : disk["layouts"]) {
            if (fit["layout"] != extractor.layout) continue;
            for (const json& entry : fit["entries"]) {
                const std::string entryName = bytesOfHex(entry["nameHex"]);
                char line[128];
                std::snprintf(line, sizeof line, "%-*s  TRACK:%02x SECTOR:%02x SIZE:%04x\r\n", extractor.nameWidth,
                              entryName.c_str(), entry["track"].get<unsigned>(), entry["sector"].get<unsigned>(),
                              entry["size"].get<unsigned>());
                listing += line;
                if (entry["state"] != "whole" && entry["state"] != "partial") continue;
                if (plainFileName(entryName)) {
                    files[entryName] = entry["size"];
                } else {
                    otherLengths.push_back(entry["size"]);
                }
            }
        }
    }
    RunOptions options;
    options.filesBefore[name] = image;
    const RunResult run = runProgram(programUnderTest(extractor.program), {name}, options);
    EXPECT_EQ(run.status, 0) << extractor.program << " " << name;
    EXPECT_EQ(run.out, listing) << extractor.program << " " << name;
    std::size_t others = 0;
    for (const auto& [fileName, bytes] : run.files) {
        const auto expected = files.find(fileName);
        if (expected != files.end()) {
            EXPECT_EQ(bytes.size(), expected->second) << extractor.program << " " << name << ": " << fileName;
        } else {
            ++others;
            EXPECT_NE(std::find(otherLengths.begin(), otherLengths.end(), bytes.size()), otherLengths.end())
                << extractor.program << " " << name << ": " << fileName << " is no entry's file";
        }
    }
    EXPECT_EQ(run.files.size() - others, files.size()) << extractor.program << " " << name;
    EXPECT_LE(others, otherLengths.size()) << extractor.program << " " << name;
}

}  // namespace

TEST(D88InfoArchive, OneReportForEachImageAndTheFilesTheExtractorsGive) {
    Files images = {{"sample_lsn.d88", readSource("samples/sample_lsn.d88")},
                    {"sample_ts.d88", readSource("samples/sample_ts.d88")},
                    {"sample_damaged.d88", readSource("samples/sample_damaged.d88")}};
    std::vector<std::string> names = {"sample_lsn.d88", "sample_ts.d88", "sample_damaged.d88"};
    Dice dice(2024);
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "img%03d.d88", i);
        images[name] = toString(randomImage(dice));
        names.push_back(name);
    }
    std::vector<std::string> args = {"--json", "--svg=pictures"};
    args.insert(args.end(), names.begin(), names.end());
    RunOptions options;
    options.filesBefore = images;
    const RunResult result = runProgram(programUnderTest(D88INFO_PATH), args, options);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.err, "");
    const std::vector<std::string> documents = lines(result.out);
    ASSERT_EQ(documents.size(), names.size());

    // The text report: the same images, in the same order.
    args.erase(args.begin(), args.begin() + 2);
    const RunResult text = runProgram(programUnderTest(D88INFO_PATH), args, options);
    std::vector<std::string> textReports;
    for (const std::string& line : lines(text.out)) {
        if (line.front() != ' ' && !line.starts_with("disk ")) textReports.push_back(line.substr(0, line.find(": ")));
    }
    EXPECT_EQ(textReports, names);

    Files pictures;
    std::size_t disks = 0;
    const Extractor extractors[] = {{"lsn", D88LSN_PATH, 12}, {"ts", D88TS_PATH, 9}};
    std::map<std::string, int> compared;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const json report = json::parse(documents[i]);
        ASSERT_EQ(report["image"], names[i]);
        for (const json& disk : report["disks"]) {
            const std::string picture = names[i] + ".disk" + std::to_string(disk["index"].get<int>()) + ".svg";
            ASSERT_EQ(result.files.count("pictures/" + picture), 1u) << picture;
            pictures[picture] = result.files.at("pictures/" + picture);
            ++disks;
        }
        // An extractor lists every disk, so it is compared where every disk fits its layout.
        bool anyCompared = false;
        for (const Extractor& extractor : extractors) {
            const bool fitsEvery = std::all_of(report["disks"].begin(), report["disks"].end(), [&](const json& disk) {
                return std::any_of(disk["layouts"].begin(), disk["layouts"].end(),
                                   [&](const json& fit) { return fit["layout"] == extractor.layout; });
            });
            if (!fitsEvery) continue;
            expectExtractorAgrees(extractor, names[i], images.at(names[i]), report);
            ++compared[extractor.layout];
            anyCompared = true;
        }
        EXPECT_TRUE(anyCompared) << names[i] << " fits neither layout on every disk";
    }
    EXPECT_EQ(result.files.size(), disks);
    EXPECT_EQ(pictureProblems(pictures), "");
    // Every kind of image is there in numbers.
    EXPECT_GT(compared["lsn"], 100);
    EXPECT_GT(compared["ts"], 100);
}
