// d88info's inspection of a disk, in-process: the layout guess, the entries of each layout that
// fits, and where their sectors lie, on images made by our builders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "fat_builder.h"
#include "info_disks.h"
#include "info.h"
#include "picture.h"

namespace {

using namespace d88test;
using namespace d88;

DiskInfo inspect(const Disk& disk) {
    const Bytes bytes = buildImage({disk});
    D88Image image;
    image.openBytes(bytes.data(), bytes.size());
    return inspectDisk(image, 0);
}

std::vector<std::pair<int, int>> placesOf(const std::vector<filesys::SectorPlace>& places) {
    std::vector<std::pair<int, int>> pairs;
    for (const filesys::SectorPlace& place : places) pairs.emplace_back(place.track, place.position);
    return pairs;
}

}  // namespace

// Every length of a small image: the sectors listed are exactly those whose header is whole.
TEST(D88Info, ImageCutAtEveryLengthListsOnlyWholeHeaders) {
    const Bytes full = buildImage({gamesDisk()});
    for (std::size_t length = 0; length <= full.size(); ++length) {
        D88Image image;
        ASSERT_TRUE(image.openBytes(full.data(), length));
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
        // The text and the JSON show the header as stated and just the sectors listed.
        const std::string text = diskText(disk);
        const std::string tracks = expected.size() == 1 ? "1 track" : std::to_string(expected.size()) + " tracks";
        const std::string head = "disk 1: \"GAMES\", media 0x10, " + std::to_string(full.size()) + " bytes, " + tracks +
                                 " present\r\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << length;
        for (std::size_t t = 0; t < expected.size(); ++t) {
            const std::size_t at = text.find("\r\n  track 0" + std::to_string(t) + ": ");
            ASSERT_NE(at, std::string::npos) << length << "\n" << text;
            const std::string line = text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
            EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1, expected[t]) << line;
            EXPECT_NE(line.find(t == 0 ? ": 00 00 01 02" : ": 00 01 01 02"), std::string::npos) << line;
        }
        EXPECT_EQ(text.find("  track 0" + std::to_string(expected.size()) + ":"), std::string::npos) << text;
        const auto json = nlohmann::json::parse(jsonText(diskJson(disk)));
        EXPECT_EQ(json["index"], 1);
        EXPECT_EQ(json["name"], "GAMES");
        EXPECT_EQ(json["media"], 0x10);
        EXPECT_EQ(json["size"], full.size());
        EXPECT_EQ(json["tracksPresent"], expected.size());
        ASSERT_EQ(json["tracks"].size(), expected.size()) << length;
        for (std::size_t t = 0; t < expected.size(); ++t) {
            EXPECT_EQ(json["tracks"][t]["track"], t);
            EXPECT_EQ(json["tracks"][t]["sectors"].size(), expected[t]) << length;
        }
    }
}

// A count of one is said in the singular: one byte of a file, of a sector's data, of the size a
// header states (which leaves no track within it), of a file too short for a disk header, of a
// sector's data left in a file cut short.
TEST(D88Info, OneByteIsSaidSo) {
    Disk shortSector = tsDisk({tsEntry("ONE", "", 4, 1, 1), tsEntry("CUT", "", 5, 1, 300)}, 6);
    findSector(shortSector, 5, 1)->data.assign(1, 0x41);
    Disk oneByteDisk = gamesDisk();
    oneByteDisk.diskSize = 1;
    const struct {
        const char* what;
        Disk disk;
        std::vector<std::string> lines;
    } cases[] = {
        {"a file of one byte, a sector of one data byte", shortSector,
         {"    \"ONE\" at track 04 sector 01, 1 byte: whole\r\n",
          "    \"CUT\" at track 05 sector 01, 300 bytes: first sector missing\r\n",
          "    ! sector 1 (02 01 01 02): 1 data byte, not 512\r\n"}},
        {"a header that states one byte", oneByteDisk, {"disk 1: \"GAMES\", media 0x10, 1 byte, 0 tracks present\r\n"}},
    };
    for (const auto& c : cases) {
        const std::string text = diskText(inspect(c.disk));
        for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << c.what << "\n" << text;
        EXPECT_EQ(text.find(" 1 bytes"), std::string::npos) << c.what << "\n" << text;
    }
    // The picture's hover text of that sector too.
    const std::string picture = diskPicture(inspect(shortSector), "image.d88");
    EXPECT_NE(picture.find("track 05, sector 1: 02 01 01 02, 1 data byte;"), std::string::npos) << picture;
    EXPECT_EQ(picture.find(" 1 data bytes"), std::string::npos);

    // A file of one byte, no disk header; a last sector of which one data byte is in the file.
    const Bytes one(1, 0x44);
    D88Image oneByte;
    ASSERT_TRUE(oneByte.openBytes(one.data(), one.size()));
    EXPECT_EQ(imageText(inspectImageHeaders(oneByte), "one.d88"),
              "one.d88: 0 disks\r\n  ! not a D88 image: 1 byte, less than a disk header\r\n");
    const Bytes full = buildImage({gamesDisk()});
    D88Image cut;
    ASSERT_TRUE(cut.openBytes(full.data(), full.size() - 511));
    const DiskInfo cutDisk = inspectDisk(cut, 0);
    EXPECT_NE(diskText(cutDisk).find("    ! sector 9 (00 01 09 02): only 1 of its 512 data bytes is in the file\r\n"),
              std::string::npos)
        << diskText(cutDisk);
    const std::string cutPicture = diskPicture(cutDisk, "image.d88");
    EXPECT_NE(cutPicture.find("track 01, sector 9: 00 01 09 02, 512 data bytes; only 1 data byte in the file"),
              std::string::npos)
        << cutPicture;
}

// d88extract asks for no anomaly, and for the content hash only for its JSON records: a report
// without them finds the same disk in every other respect, and the same hash, on disks whose
// lookups read short, cut or unreachable data.
TEST(InspectDisk, WhatIsLeftOutChangesNothingElse) {
    Disk shortSector = tsDisk({tsEntry("ONE", "", 4, 1, 1), tsEntry("CUT", "", 5, 1, 300)}, 6);
    findSector(shortSector, 5, 1)->data.assign(1, 0x41);
    Disk unreached = formattedDisk(2, 3, 1);
    unreached.tracks[0].sectors[0].count = 0;  // ends every lookup's walk through it
    // Track 2 starts at track 1's second header: both list its last three.
    Disk shared = formattedDisk(3, 4, 1);
    shared.trackOffsets[2] = 0x2B0 + 4 * (16 + 256) + (16 + 256);
    const Bytes games = buildImage({gamesDisk()});
    const struct {
        const char* what;
        Bytes bytes;
        const char* line;  // of the report, that shows what the case is about
    } cases[] = {
        {"an LSN disk", games, "  layout lsn, 2 files: run d88lsn\r\n"},
        {"a track/sector disk with a short sector", buildImage({shortSector}),
         "    ! sector 1 (02 01 01 02): 1 data byte, not 512\r\n"},
        {"a FAT disk with a folder", buildImage({folderFatDisk().disk()}), "  layout fat, 2 files: MS-DOS FAT12"},
        {"sectors a lookup does not reach", buildImage({unreached}),
         "    ! sectors 1-3: a lookup does not reach them (a header before them counts 0 sectors)\r\n"},
        {"a track that starts inside another", buildImage({shared}),
         "  track 02: (sectors 2-4 of track 01), 01 00 01 01\r\n"},
        {"a disk cut inside its last sector", Bytes(games.begin(), games.end() - 511),
         "    ! sector 9 (00 01 09 02): only 1 of its 512 data bytes is in the file\r\n"},
    };
    for (const auto& c : cases) {
        D88Image image;
        ASSERT_TRUE(image.openBytes(c.bytes.data(), c.bytes.size())) << c.what;
        const DiskInfo all = inspectDisk(image, 0, {}, {});
        EXPECT_EQ(all.contentSha1.size(), 40u) << c.what;
        EXPECT_NE(diskText(all).find(c.line), std::string::npos) << c.what << "\n" << diskText(all);
        for (const bool anomalies : {false, true}) {
            for (const bool hash : {false, true}) {
                // The whole report, but what is left out.
                DiskInfo expected = all;
                if (!hash) expected.contentSha1.clear();
                for (TrackInfo& track : expected.tracks) {
                    if (anomalies) continue;
                    track.anomalies.clear();
                    track.shared.clear();
                    track.overlaps = -1;
                }
                const DiskInfo part = inspectDisk(image, 0, {}, {.anomalies = anomalies, .contentHash = hash});
                EXPECT_EQ(jsonText(diskJson(part)), jsonText(diskJson(expected)))
                    << c.what << (anomalies ? ", anomalies" : "") << (hash ? ", hash" : "");
            }
        }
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
    const auto changedSector = [](Disk disk, int track, int r, void (*change)(Sector&)) {
        change(*findSector(disk, track, r));
        return disk;
    };
    // One file whose sector is on the disk.
    Disk oneFileLsn = lsnDisk({lsnEntry("ONE", "", 9, 1)}, 2);
    Disk oneFileTs = tsDisk({tsEntry("ONE", "", 2, 1, 100)}, 3);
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
        // d88lsn takes a file from it: an odd byte hides no disk.
        {"lsn, a control byte in a name", lsnDisk({lsnEntry("A\x01", "", 9, 1)}, 2), "lsn", 1},
        {"lsn, a control byte in a name, no file read", lsnDisk({lsnEntry("A\x01", "", 164 * 9, 1)}, 2), nullptr, 0},
        // The directory is read as d88lsn reads it; the rest of its track is the map's damage.
        {"lsn, track 0 without sector 9", withoutSector(gamesDisk(), 0, 9), "lsn", 2},
        {"lsn, sector 9 of track 0 renumbered", changedSector(gamesDisk(), 0, 9, [](Sector& s) { s.r = 0xF5; }), "lsn", 2},
        {"lsn, a boot sector of 256 bytes",
         changedSector(gamesDisk(), 0, 1, [](Sector& s) { s.n = 1, s.data.resize(256); }), "lsn", 2},
        {"lsn, directory sector 3 of another size, no file read",
         changedSector(gamesDisk(), 0, 3, [](Sector& s) { s.n = 1, s.data.resize(256); }), nullptr, 0},
        {"lsn, directory sector 7 missing, a file read", withoutSector(oneFileLsn, 0, 7), "lsn", 1},
        {"lsn, directory sector 7 missing, no file read", withoutSector(gamesDisk(), 0, 7), nullptr, 0},
        {"lsn, directory sector 2 missing", withoutSector(oneFileLsn, 0, 2), nullptr, 0},
        // The read stops at once, but leaves the short sector's 64 bytes, which hold the entry.
        {"lsn, directory sector 2 of 64 bytes, a file read",
         changedSector(oneFileLsn, 0, 2, [](Sector& s) { s.data.resize(64); }), "lsn", 1},
        {"ts directory", mainDisk(), "ts", 1},
        {"ts, empty directory", tsDisk({}, 3), "ts", 0},
        {"ts, start sector 10", tsDisk({tsEntry("A", "", 4, 10, 1)}, 3), "ts", 1},
        {"ts, start sector 11", tsDisk({tsEntry("A", "", 4, 11, 1)}, 3), nullptr, 0},
        {"ts, start track 164", tsDisk({tsEntry("A", "", 164, 1, 1)}, 3), nullptr, 0},
        {"ts, track 1 without sector 10, no file read", withoutSector(mainDisk(), 1, 10), nullptr, 0},
        {"ts, track 1 without sector 10, a file read", withoutSector(oneFileTs, 1, 10), "ts", 1},
        {"ts, sector 16 of track 1 renumbered", changedSector(oneFileTs, 1, 16, [](Sector& s) { s.r = 0xF5; }), "ts", 1},
        {"ts, track 1 without sector 1", withoutSector(oneFileTs, 1, 1), nullptr, 0},
        {"512-byte sectors, zero bytes", formattedDisk(3, 10, 2), nullptr, 0},
        {"512-byte sectors, 0xE5 bytes", e5Disk, nullptr, 0},
        // The better fit: a directory whose file reads, over an empty one.
        {"both fit: the one whose file reads", withEmptyLsnDirectoryOnTrack0(oneFileTs), "ts", 1},
        // Fits alike: the first in the table.
        {"both fit, no file read in either: lsn", withEmptyLsnDirectoryOnTrack0(mainDisk()), "lsn", 0},
        {"both fit, no files in either: lsn", withEmptyLsnDirectoryOnTrack0(tsDisk({}, 3)), "lsn", 0},
    };
    for (const Case& c : cases) {
        const DiskInfo disk = inspect(c.disk);
        const LayoutFiles* guess = disk.guess();
        if (c.layout == nullptr) {
            EXPECT_EQ(guess, nullptr) << c.what << ": " << guess->system->name;
            continue;
        }
        ASSERT_NE(guess, nullptr) << c.what;
        EXPECT_STREQ(guess->system->name, c.layout) << c.what;
        EXPECT_EQ(guess->files, c.files) << c.what;
    }
}

TEST(InspectDisk, DiskThatCannotBeSelectedIsSaidSo) {
    const Bytes bytes = buildImage({gamesDisk()});
    D88Image image;
    ASSERT_TRUE(image.openBytes(bytes.data(), bytes.size()));
    const DiskInfo disk = inspectDisk(image, 1);
    EXPECT_FALSE(disk.readable);
    EXPECT_EQ(diskText(disk), "disk 2: its header cannot be read\r\n");
    EXPECT_EQ(jsonText(diskJson(disk)), R"({"index":2,"error":"its header cannot be read"})");
}

// Where the entries' sectors lie: the sectors each read went through, by their place in the
// track, as the reader finds them (the first of an ID; none past what the map shows).
TEST(InspectDisk, EntriesKnowTheSectorsTheirReadsCameFrom) {
    Disk lsn = lsnDisk({lsnEntry("ACROSS", "", 16, 4), lsnEntry("CUT", "", 20, 3), lsnEntry("DUP", "", 27, 1)}, 4);
    auto& track2 = lsn.tracks[2].sectors;
    std::rotate(track2.begin(), track2.begin() + 1, track2.end());  // R 1 recorded last
    track2.erase(track2.begin() + 2);                                  // R 4 missing
    lsn.tracks[3].sectors.insert(lsn.tracks[3].sectors.begin() + 2, lsn.tracks[3].sectors[0]);  // R 1 twice
    const DiskInfo disk = inspect(lsn);
    ASSERT_EQ(disk.layouts.size(), 1u);
    const LayoutFiles& fit = disk.layouts[0];
    EXPECT_EQ(placesOf(fit.directorySectors), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}));
    ASSERT_EQ(fit.entries.size(), 3u);
    // LSN 16: track 1 R 8, R 9, then track 2 R 1 (recorded last), R 2.
    EXPECT_EQ(placesOf(fit.entries[0].entry.sectors), (std::vector<std::pair<int, int>>{{1, 7}, {1, 8}, {2, 7}, {2, 0}}));
    EXPECT_EQ(fit.entries[0].state, filesys::ReadState::whole);
    // LSN 20: track 2 R 3, then R 4 is missing.
    EXPECT_EQ(placesOf(fit.entries[1].entry.sectors), (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_EQ(fit.entries[1].state, filesys::ReadState::partial);
    EXPECT_EQ(fit.entries[1].bytesRead, 512);
    EXPECT_EQ(placesOf(fit.entries[2].entry.sectors), (std::vector<std::pair<int, int>>{{3, 0}}));

    const DiskInfo ts = inspect(tsDisk({tsEntry("TEN", "", 2, 10, 700)}, 4));
    ASSERT_EQ(ts.layouts.size(), 1u);
    EXPECT_EQ(placesOf(ts.layouts[0].directorySectors).size(), 10u);
    EXPECT_EQ(placesOf(ts.layouts[0].entries[0].entry.sectors), (std::vector<std::pair<int, int>>{{2, 9}, {3, 0}}));
}

// The slot scan is the extractor's: d88ts goes on over the always-zero slots 160 to 255 of a
// directory without an end mark, and lists each of them.
TEST(InspectDisk, EntriesAreTheSlotsTheExtractorLists) {
    std::vector<Bytes> full;
    for (int i = 0; i < 160; ++i) full.push_back(tsEntry("F" + std::to_string(i), "", 2, 1, 10));
    const DiskInfo disk = inspect(tsDisk(full, 3));
    ASSERT_EQ(disk.layouts.size(), 1u);
    EXPECT_EQ(disk.layouts[0].files, 160);
    ASSERT_EQ(disk.layouts[0].entries.size(), 256u);
    EXPECT_EQ(disk.layouts[0].entries.front().entry.slot, 1);  // numbered from 1, as d88lsn's are
    const FileEntry& last = disk.layouts[0].entries.back();
    EXPECT_EQ(last.entry.slot, 256);
    EXPECT_EQ(last.entry.name, "");
    EXPECT_EQ(last.state, filesys::ReadState::empty);

    const DiskInfo passed = inspect(lsnDisk({lsnEntry("\xF9OLD", "", 9, 1), lsnEntry("NEW", "", 10, 1)}, 2));
    ASSERT_EQ(passed.layouts.size(), 1u);
    ASSERT_EQ(passed.layouts[0].entries.size(), 1u);
    EXPECT_EQ(passed.layouts[0].entries[0].entry.slot, 2);
    EXPECT_EQ(passed.layouts[0].entries[0].entry.name, "NEW");
}

// Tracks that enter one long chain anywhere, some through a header made up inside a sector's
// data that leads into the chain further on, with counts that end their listings here and
// there: every sector is referred to the first track that listed it, exactly as a map of every
// position listed before says, however the lookups that find it sample the runs.
TEST(InspectDisk, SharedSectorsReferToTheFirstTrackThatListedThem) {
    Lcg random{77};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<ChainHeader> chain;
        const std::uint32_t length = 100 + random.below(700);
        for (std::uint32_t j = 0; j < length; ++j) {
            const std::uint16_t counts[] = {0xFFFF, 0xFFFF, 0xFFFF, 40, 300, 7};
            chain.push_back({static_cast<std::uint8_t>(1 + random.below(9)), counts[random.below(6)],
                             static_cast<std::uint16_t>(random.below(4) == 0 ? 64 : 8 * random.below(4))});
        }
        std::vector<int> starts(D88Image::trackCount, -1);
        for (std::size_t t = 1; t < starts.size(); ++t) {
            if (random.below(5) != 0) starts[t] = static_cast<int>(random.below(length));
        }
        Disk disk = chainDisk(chain, starts);
        // Some tracks start at a header inside a 64-byte sector's data that leads on into the
        // chain a few headers further on.
        std::vector<std::uint32_t> offsets{0x2B0};
        for (const ChainHeader& h : chain) offsets.push_back(offsets.back() + 16 + h.dataSize);
        for (int t = 1; t < D88Image::trackCount; t += 1 + static_cast<int>(random.below(9))) {
            const std::uint32_t j = random.below(length - 3);
            if (chain[j].dataSize != 64) continue;
            const std::uint32_t fake = offsets[j] + 16 + 8;
            const std::uint32_t to = offsets[j + 1 + random.below(2)];
            const std::uint32_t size = to - fake - 16;
            Bytes& data = disk.tracks[0].sectors[j].data;
            std::fill(data.begin() + 8, data.begin() + 24, std::uint8_t{0});
            data[8 + 2] = 0x55;
            data[8 + 4] = 0xFF;
            data[8 + 5] = 0xFF;
            data[8 + 14] = static_cast<std::uint8_t>(size);
            data[8 + 15] = static_cast<std::uint8_t>(size >> 8);
            disk.trackOffsets[t] = fake;
        }
        const Bytes bytes = buildImage({disk});
        D88Image image;
        ASSERT_TRUE(image.openBytes(bytes.data(), bytes.size()));
        const DiskInfo info = inspectDisk(image, 0);
        ASSERT_TRUE(image.selectDisk(0));
        std::map<std::uint64_t, std::pair<int, int>> listedBefore;  // position -> track, sector
        for (const TrackInfo& track : info.tracks) {
            std::uint64_t position = image.trackOffset(track.track);
            for (std::size_t i = 0; i < track.sectors.size(); ++i) {
                const SharedRun* run = track.sharedRunAt(static_cast<std::int32_t>(i));
                const auto before = listedBefore.find(position);
                if (before == listedBefore.end()) {
                    EXPECT_EQ(run, nullptr) << "track " << track.track << " sector " << i;
                    listedBefore[position] = {track.track, static_cast<int>(i)};
                } else {
                    ASSERT_NE(run, nullptr) << "track " << track.track << " sector " << i;
                    EXPECT_EQ(run->from.track, before->second.first) << "track " << track.track << " sector " << i;
                    EXPECT_EQ(run->from.sector + static_cast<int>(i) - run->first, before->second.second)
                        << "track " << track.track << " sector " << i;
                }
                position += 16 + track.sectors[i].dataSize;
            }
        }
    }
}

// The page's reports, one disk at a time in any order, from the places of every disk described
// once: each is the report of the disk among the image's, on disks whose chains run on into the
// next disk's (each disk's last header's data reaches over the next disk's header).
TEST(ImagePlaces, EachReportInAnyOrderIsTheDisksAmongTheImages) {
    Lcg random{91};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<Disk> disks;
        for (int d = 0; d < 4; ++d) {
            std::vector<ChainHeader> chain;
            const std::uint32_t length = 40 + random.below(200);
            for (std::uint32_t j = 0; j < length; ++j) {
                const std::uint16_t counts[] = {0xFFFF, 0xFFFF, 0xFFFF, 30, 7};
                chain.push_back({static_cast<std::uint8_t>(1 + random.below(9)), counts[random.below(5)],
                                 static_cast<std::uint16_t>(8 * random.below(4))});
            }
            std::vector<int> starts(D88Image::trackCount, -1);
            for (std::size_t t = 1; t < starts.size(); ++t) {
                if (random.below(4) != 0) starts[t] = static_cast<int>(random.below(length));
            }
            disks.push_back(chainDisk(chain, starts));
        }
        Bytes bytes = buildImage(disks);
        for (std::size_t at = 0, d = 0; d + 1 < disks.size(); ++d) {
            const std::size_t end = at + decodeLe32(bytes.data() + at + 28);
            std::size_t last = at + 0x2B0;
            for (std::size_t h = last; h < end; h += 16 + decodeLe16(bytes.data() + h + 14)) {
                last = h;
                bytes[h + 4] = 0xFF;
                bytes[h + 5] = 0xFF;
            }
            const std::uint32_t size = decodeLe16(bytes.data() + last + 14) + 0x2B0;
            bytes[last + 14] = static_cast<std::uint8_t>(size);
            bytes[last + 15] = static_cast<std::uint8_t>(size >> 8);
            at = end;
        }
        D88Image image;
        ASSERT_TRUE(image.openBytes(bytes.data(), bytes.size()));
        ImagePlaces places;
        bool shared = false;
        for (const std::int32_t index : {2, 0, 3, 3, 1, 0, 2}) {
            SCOPED_TRACE(index);
            const DiskInfo page = places.inspect(image, index);
            const DiskInfo program = inspectDiskOfImage(image, index);
            EXPECT_EQ(diskText(page), diskText(program));
            EXPECT_EQ(jsonText(diskJson(page)), jsonText(diskJson(program)));
            for (const TrackInfo& track : program.tracks) {
                for (const SharedRun& run : track.shared) shared = shared || run.from.disk != index;
            }
        }
        EXPECT_TRUE(shared) << "some disk refers to another's headers";
    }
}
