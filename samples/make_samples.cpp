// Writes the bundled sample images, from the same builders the tests use:
//   make_samples DIR   ->  DIR/sample_lsn.d88, DIR/sample_ts.d88, DIR/sample_damaged.d88,
//                          DIR/game.kvz
#include <cstdio>
#include <fstream>
#include <string>

#include "d88_builder.h"
#include "kvz_builder.h"

using namespace d88test;

namespace {

Bytes textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Text padded with ^Z to whole 512-byte sectors, as files of this layout are stored.
Bytes sectorText(const std::string& text) {
    Bytes bytes = textBytes(text);
    bytes.resize((bytes.size() + 511) / 512 * 512, 0x1A);
    return bytes;
}

Bytes lsnSample() {
    const Bytes hello = sectorText("10 PRINT \"HELLO, WORLD\"\r\n20 GOTO 10\r\n");
    const Bytes readme = sectorText("This disk was made by make_samples.\r\nIt holds three files.\r\n");
    const Bytes data = patternBytes(3 * 512, 42);
    Disk first = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("README", "TXT", 10, 1),
                          lsnEntry("\xF9OLD", "BAS", 11, 1), lsnEntry("DATA", "BIN", 16, 3)},
                         3);
    first.name = "SAMPLE DISK 1";
    writeLsnFile(first, 9, hello);
    writeLsnFile(first, 10, readme);
    writeLsnFile(first, 16, data);  // runs from track 1 on into track 2
    const Bytes game = sectorText("10 REM SECOND DISK\r\n20 END\r\n");
    Disk second = lsnDisk({lsnEntry("GAME", "", 20, 1)}, 3);
    second.name = "SAMPLE DISK 2";
    writeLsnFile(second, 20, game);
    return buildImage({first, second});
}

Bytes tsSample() {
    const Bytes main = textBytes("10 PRINT \"TRACK AND SECTOR\"\r\n20 END\r\n");
    const Bytes table = patternBytes(1000, 7);
    const Bytes notes = textBytes("Ten sectors a track; this file runs on past sector 10.\r\n");
    Disk disk = tsDisk({tsEntry("MAIN", "BAS", 4, 1, static_cast<std::uint16_t>(main.size())),
                        tsEntry("TABLE", "DAT", 5, 1, 1000),
                        tsEntry("NOTES", "TXT", 6, 10, static_cast<std::uint16_t>(notes.size() + 600))},
                       8);
    disk.name = "SAMPLE TS";
    writeTsFile(disk, 4, 1, main);
    writeTsFile(disk, 5, 1, table);
    writeTsFile(disk, 6, 10, concat({notes, Bytes(600, '.')}));
    return buildImage({disk});
}

// Four pieces after a header: the second is small and is skipped without /C. Saved as game.kvz,
// whose default base name, game, is short enough: the sample cuts with no name given.
Bytes kvzSample() {
    return concat({kvzHeader(32), kvzPiece(0x180, 1), kvzPiece(0x40, 2), kvzPiece(0x300, 3),
                   kvzPiece(0x120, 4)});
}

// An LSN-layout disk with what old archives hold: names that look like paths, a file with a
// lost sector, an entry on a track the image does not have, odd sectors.
Bytes damagedSample() {
    const Bytes notes = sectorText("The other entries of this disk are damaged.\r\n");
    const Bytes broken = patternBytes(3 * 512, 9);
    Disk disk = lsnDisk({lsnEntry("NOTES", "TXT", 9, 1), lsnEntry("../ETC", "", 10, 1),
                         lsnEntry("C:AUTOEX", "BAT", 11, 1), lsnEntry("..", "", 12, 1),
                         lsnEntry("BROKEN", "BIN", 30, 3), lsnEntry("LOST", "DAT", 1000, 2)},
                        4);
    disk.name = "DAMAGED";
    writeLsnFile(disk, 9, notes);
    writeLsnFile(disk, 10, sectorText("10 REM A NAME THAT CLIMBS UP\r\n"));
    writeLsnFile(disk, 11, sectorText("ECHO OFF\r\n"));
    writeLsnFile(disk, 12, sectorText("NOT WRITTEN\r\n"));
    writeLsnFile(disk, 30, broken);
    auto& track3 = disk.tracks[3].sectors;  // LSN 31 is track 3, R=5: lost
    track3.erase(track3.begin() + 4);
    // Track 2 holds no file; its sectors show what copy protection and bad dumps leave.
    auto& track2 = disk.tracks[2].sectors;
    track2[2].r = 2;             // R=3 recorded as a second R=2
    track2[3].c = 9;             // R=4 on the wrong cylinder
    track2[8].data.resize(128);  // R=9 holds 128 bytes, not 512
    return buildImage({disk});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    const bool saved = saveBytes(dir + "/sample_lsn.d88", lsnSample()) && saveBytes(dir + "/sample_ts.d88", tsSample()) &&
                       saveBytes(dir + "/sample_damaged.d88", damagedSample()) && saveBytes(dir + "/game.kvz", kvzSample());
    return saved ? 0 : 1;
}
