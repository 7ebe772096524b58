// d88info's report on arbitrary bytes as an image, in memory: each disk inspected, its text, JSON
// and picture made. What can fail: the reader's two views of a track must agree (every sector
// that a file's read went through is one that the track's listing shows), the picture must be
// XML at the level of its characters whatever bytes the names hold, and no form of the report
// may grow faster than the image: what several tracks share is described once.
#include <algorithm>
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

void checkSectorsRead(const DiskInfo& disk) {
    const bool cut = anyTrackCut(disk);
    for (const LayoutFiles& fit : disk.layouts) {
        for (const FileEntry& entry : fit.entries) {
            const std::vector<filesys::SectorPlace>& sectors = entry.entry.sectors;
            fuzz::check(entry.bytesRead >= 0 && entry.bytesRead <= std::max<std::int64_t>(entry.entry.size, 0),
                        "a read gives no more than the entry's length");
            fuzz::check(std::all_of(sectors.begin(), sectors.end(), [](const filesys::SectorPlace& place) {
                            return place.track >= 0 && place.track < d88::D88Image::trackCount && place.position >= 0;
                        }),
                        "an entry's sectors are sectors of the disk");
            // Our extractors read a file in 512-byte chunks: each is a sector of the listing.
            if (fit.system->extractor == nullptr) continue;
            const auto read = static_cast<std::size_t>((entry.bytesRead + 511) / 512);
            fuzz::check(sectors.size() == read || (cut && sectors.size() < read),
                        "every sector a file's read went through is in the listing of its track");
        }
    }
}

// Printable ASCII and line feeds; '<' and '>' only around tags, '&' only as an entity. The
// picture comes a row at a time, and is checked so: a tag may not stay open past the end. The C
// library scans, so that the check costs little beside what it checks.
class PictureCheck {
public:
    void operator()(const std::string& part) {
        static const std::string allowed = [] {
            std::string bytes = "\n";
            for (char c = 0x20; c < 0x7F; ++c) bytes += c;
            return bytes;
        }();
        fuzz::check(std::strspn(part.c_str(), allowed.c_str()) == part.size(), "picture in printable ASCII");
        for (const char* at = std::strpbrk(part.c_str(), "<>&"); at != nullptr; at = std::strpbrk(at + 1, "<>&")) {
            if (*at == '&') {
                fuzz::check(std::strncmp(at, "&amp;", 5) == 0 || std::strncmp(at, "&lt;", 4) == 0 ||
                                std::strncmp(at, "&gt;", 4) == 0 || std::strncmp(at, "&quot;", 6) == 0,
                            "'&' only as an entity");
            } else {
                fuzz::check(inTag == (*at == '>'), "'<' and '>' only around tags");
                inTag = !inTag;
            }
        }
        size += part.size();
    }
    void end() const { fuzz::check(!inTag, "every tag closed"); }

    std::size_t size = 0;

private:
    bool inTag = false;
};

// Each header of the image is described once, and the most a header's sector costs in any form
// (its ID, its anomalies, a cell with its tooltip, a box for a gap in its track's records) stays
// below this many bytes; a disk's own lines (its header, a line a track) add the constant.
constexpr std::size_t bytesPerInputByte = 4096;
constexpr std::size_t bytesPerDisk = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d88::D88Image image;
    image.openBytes(data, size);
    const ImageInfo info = inspectImageHeaders(image);
    // Each form as d88info writes it, a track (or a row) at a time; only its size is kept.
    std::size_t text = imageText(info, "in.d88").size();
    std::size_t json = jsonText(imageJson(info, "in.d88")).size();
    const TextOutput textSize = [&text](const std::string& part) { text += part.size(); };
    const TextOutput jsonSize = [&json](const std::string& part) { json += part.size(); };
    PictureCheck picture;
    const TextOutput pictureCheck = [&picture](const std::string& part) { picture(part); };
    HeaderPlaces described;
    // Later disks of an image repeat what the first ones exercise.
    const std::int32_t disks = std::min(image.diskCount(), 4);
    for (std::int32_t index = 0; index < disks; ++index) {
        const DiskInfo disk = inspectDisk(image, index, described);
        checkSectorsRead(disk);
        writeDiskText(disk, {}, textSize);
        writeDiskJson(disk, {}, jsonSize);
        writeDiskPicture(disk, "in.d88", {}, pictureCheck);
        picture.end();
    }
    const std::size_t bound = bytesPerInputByte * size + bytesPerDisk * static_cast<std::size_t>(disks + 1);
    fuzz::check(text <= bound, "the text grows at most linearly with the image");
    fuzz::check(json <= bound, "the JSON grows at most linearly with the image");
    fuzz::check(picture.size <= bound, "the picture grows at most linearly with the image");
    return 0;
}
