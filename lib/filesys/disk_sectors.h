// A disk's sectors as the file systems look them up: by the ID's C, H, R, through the reader.
#pragma once

#include <cstdint>
#include <vector>

#include "d88_image.h"

// A sector of a disk: its track index and its position in the track's recorded order.
struct SectorPlace {
    std::int32_t track;
    std::int32_t position;
};

namespace filesys {
using ::SectorPlace;
}

// One disk of an open image, for the file systems. Each track's headers are listed once, when
// first asked for (at most maxListed a track), with its IDs sorted, so that a lookup takes a
// binary search however many sectors the track records.
class DiskSectors {
public:
    static constexpr std::int32_t maxListed = 256;

    // byCylinder: the track of C, H is C (single-sided disks indexed by cylinder), else C x 2 + H.
    DiskSectors(d88::D88Image& image, std::int32_t disk, bool byCylinder = false);
    // A copy would not keep the room that holds its tracks in place.
    DiskSectors(const DiskSectors&) = delete;
    DiskSectors& operator=(const DiskSectors&) = delete;

    std::int32_t disk() const { return diskIndex; }
    // The reader itself, for a file system whose reads are those of one of our extractors.
    d88::D88Image& reader() const { return image; }
    std::int32_t media() const { return mediaByte; }
    // The track index that holds cylinder c, head h.
    std::int32_t trackOf(std::int32_t c, std::int32_t h) const { return byCylinder ? c : c * 2 + h; }
    // The headers of the track, in recorded order (empty when it is not there).
    const std::vector<d88::SectorInfo>& track(std::int32_t index);
    const std::vector<d88::SectorInfo>& track(std::int32_t c, std::int32_t h) { return track(trackOf(c, h)); }

    // Where sector (c, h, r) lies: the first header of the track of c, h with that C, H, R; the
    // place's position is -1 when there is none.
    SectorPlace find(std::int32_t c, std::int32_t h, std::int32_t r);
    // The position on the track (any index) of the first header with the whole ID, as the reader's
    // readSector finds it; -1 for none.
    std::int32_t positionOf(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n);
    // Copies the data of sector (c, h, r), whatever its N, as a lookup finds it: true only when it
    // is there with at least size data bytes (then size bytes are copied).
    bool read(std::int32_t c, std::int32_t h, std::int32_t r, std::uint8_t* destination, std::int32_t size);
    // The header of sector (c, h, r), or nullptr when it is not there.
    const d88::SectorInfo* header(std::int32_t c, std::int32_t h, std::int32_t r);

private:
    // One track, listed on first use. Invariant: once loaded, headers holds the track's headers;
    // keys[keysFrom, keysFrom + fullIds) each full ID's first place (ID << 8 | position, sorted)
    // and keys[keysFrom + fullIds, keysFrom + keyCount) each C, H, R's first place (likewise).
    struct Track {
        std::size_t keysFrom = 0, fullIds = 0, keyCount = 0;
        std::vector<d88::SectorInfo> headers;
    };
    Track& loaded(std::int32_t index);

    d88::D88Image& image;
    std::int32_t diskIndex;
    bool byCylinder;
    std::int32_t mediaByte = -1;
    // The tracks listed so far, in the order first asked for (most disks are asked for a few):
    // slot[t] is track t's index in it plus one, 0 while it is not listed. Room for every track
    // is reserved at the start, so that a track once listed stays where it is.
    std::vector<Track> tracks;
    // Every listed track's keys, one after another: one room that grows, not one a track.
    std::vector<std::uint64_t> keys;
    std::uint8_t slot[d88::D88Image::trackCount] = {};
};
