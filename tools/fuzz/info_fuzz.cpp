// d88info's report on arbitrary bytes as an image, in memory: each disk inspected, and the text
// and the picture of a small one made. What can fail: the reader's two views of a track must
// agree (every sector that a file's read went through is one that the track's listing shows),
// and the picture must be XML at the level of its characters whatever bytes the names hold.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "info.h"
#include "picture.h"

namespace {

bool anyTrackCut(const DiskInfo& disk) {
    for (const TrackInfo& track : disk.tracks) {
        for (const Anomaly& anomaly : track.anomalies) {
            if (anomaly.kind == AnomalyKind::listingCut) return true;
        }
    }
    return false;
}

// The picture's cells: the sectors, and one for each record number missing below a track's highest.
std::int64_t cellsOf(const DiskInfo& disk) {
    std::int64_t cells = 0;
    for (const TrackInfo& track : disk.tracks) {
        cells += static_cast<std::int64_t>(track.sectors.size());
        for (const Anomaly& anomaly : track.anomalies) {
            if (anomaly.kind == AnomalyKind::missingRecords) cells += anomaly.lastRecord - anomaly.firstRecord + 1;
        }
    }
    return cells;
}

void checkSectorsRead(const DiskInfo& disk) {
    const bool cut = anyTrackCut(disk);
    for (const LayoutFiles& fit : disk.layouts) {
        for (const FileEntry& entry : fit.entries) {
            const auto read = static_cast<std::size_t>((entry.bytesRead + 511) / 512);
            fuzz::check(entry.sectors.size() == read || (cut && entry.sectors.size() < read),
                        "every sector a file's read went through is in the listing of its track");
        }
    }
}

// Printable ASCII and line feeds; '<' and '>' only around tags, '&' only as an entity. The C
// library scans, so that the check costs little beside what it checks.
void checkPictureCharacters(const std::string& svg) {
    static const std::string allowed = [] {
        std::string bytes = "\n";
        for (char c = 0x20; c < 0x7F; ++c) bytes += c;
        return bytes;
    }();
    fuzz::check(std::strspn(svg.c_str(), allowed.c_str()) == svg.size(), "picture in printable ASCII");
    bool inTag = false;
    for (const char* at = std::strpbrk(svg.c_str(), "<>&"); at != nullptr; at = std::strpbrk(at + 1, "<>&")) {
        if (*at == '&') {
            fuzz::check(std::strncmp(at, "&amp;", 5) == 0 || std::strncmp(at, "&lt;", 4) == 0 ||
                            std::strncmp(at, "&gt;", 4) == 0 || std::strncmp(at, "&quot;", 6) == 0,
                        "'&' only as an entity");
        } else {
            fuzz::check(inTag == (*at == '>'), "'<' and '>' only around tags");
            inTag = !inTag;
        }
    }
    fuzz::check(!inTag, "every tag closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d88::D88Image image;
    image.openBytes(data, size);
    // Later disks of an image repeat what the first ones exercise. The text and the picture take
    // time by the cell, many times the inspection's under the sanitizers, and a few bytes can
    // make a disk of thousands: they are made for the first disk of a few dozen, which reaches
    // every path they have. (The JSON is the library's writing of plain values, checked by the
    // command-line tests; under the sanitizers it alone would halve the rate.)
    bool shown = false;
    for (std::int32_t index = 0; index < image.diskCount() && index < 4; ++index) {
        const DiskInfo disk = inspectDisk(image, index);
        checkSectorsRead(disk);
        if (shown || cellsOf(disk) > 40) continue;
        shown = true;
        diskText(disk);
        checkPictureCharacters(diskPicture(disk, "in.d88"));
    }
    return 0;
}
