// CP/M disk definitions, as data in the format of cpmtools' diskdefs file:
//   diskdef NAME / seclen / tracks / sectrk / blocksize / maxdir / boottrk ... / end
// with '#' or ';' starting a comment. Keys the reader does not use (libdsk:format) are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filesys {

// One definition that passed the checks below.
// Invariants: seclen is a multiple of 128; blocksize a power of two from 1024 to 16384 and a
// multiple of seclen; skewtab is a permutation of 0 .. sectrk-1; maxdir x 32 fits in dirblks
// blocks; bootSectors < tracks x sectrk; 1 <= logicalExtents <= 32.
struct DiskDef {
    std::string name;
    std::int32_t seclen = 0, tracks = 0, sectrk = 0, blocksize = 0, maxdir = 0;
    std::int32_t dirblks = 0;          // directory blocks (from maxdir unless given)
    std::int32_t bootSectors = 0;      // sectors before block 0: bootsec, else boottrk x sectrk
    std::vector<std::int32_t> skewtab; // logical sector of a track -> physical sector, from 0
    std::string os = "2.2";            // 2.2, 3, isx, p2dos, zsys
    std::int64_t offset = 0;           // bytes of the image before track 0
    std::int32_t logicalExtents = 0;   // 16 KB extents an entry holds

    // Blocks of the data area (block 0 is the directory's first). More than 256: 16-bit pointers.
    std::int32_t blockCount() const;
    bool widePointers() const { return blockCount() > 256; }
};

struct Diskdefs {
    std::vector<DiskDef> definitions;  // in the order of the text
    std::vector<std::string> problems; // one line per skipped definition: "line 12: diskdef x: ..."
};

Diskdefs parseDiskdefs(std::string_view text);

// The definitions of the machines' CP/M disks the library knows, as diskdefs text.
std::string_view builtinDiskdefs();

}  // namespace filesys
