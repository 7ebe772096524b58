/*
 * Looks up a disk's sectors by ID through sorted integer keys built per track. The first request
 * for a track has loaded() list its headers and append two sorted runs to the shared keys, one by
 * C, H, R, N and one by C, H, R; later requests reuse them. find() and positionOf() binary-search
 * one run each, and header() and read() build on find(). Where IDs repeat, the sector recorded
 * first wins.
 */
#include "disk_sectors.h"

#include <algorithm>

namespace {

// Sorts the places (key << 8 | position) and keeps each key's first; returns the new end.
std::uint64_t* firstPlaces(std::uint64_t* begin, std::uint64_t* end) {
    // A track's sectors most often stand in the order of their IDs: no sort then.
    if (!std::is_sorted(begin, end)) std::sort(begin, end);
    // Positions fill the low 8 bits, so among equal keys the lowest position sorts first and is
    // the one kept.
    return std::unique(begin, end, [](std::uint64_t a, std::uint64_t b) { return a >> 8 == b >> 8; });
}

std::int32_t placeOf(const std::uint64_t* begin, const std::uint64_t* end, std::uint64_t key) {
    // With position bits of zero, the search lands on the key's entry whatever its position; the
    // next line rejects a neighbouring key.
    const std::uint64_t* found = std::lower_bound(begin, end, key << 8);
    return found != end && *found >> 8 == key ? static_cast<std::int32_t>(*found & 0xFF) : -1;
}

}  // namespace

DiskSectors::DiskSectors(d88::D88Image& image, std::int32_t disk, bool byCylinder)
    : image(image), diskIndex(disk), byCylinder(byCylinder) {
    static_assert(d88::D88Image::trackCount < 256, "a slot holds any track's place");
    tracks.reserve(d88::D88Image::trackCount);
    if (image.selectDisk(disk)) mediaByte = image.mediaType();
}

DiskSectors::Track& DiskSectors::loaded(std::int32_t index) {
    std::uint8_t& at = slot[index];
    if (at != 0) return tracks[at - 1u];
    Track& track = tracks.emplace_back();
    // Set before the listing, so a track that yields nothing is remembered as empty and not listed
    // again.
    at = static_cast<std::uint8_t>(tracks.size());
    // Listed into room for maxListed, left unset past what the listing writes; each track keeps
    // only its own headers.
    d88::SectorInfo listing[maxListed];
    const std::int32_t count = image.selectDisk(diskIndex) ? image.listSectors(index, listing, maxListed) : 0;
    if (count <= 0) return track;
    const std::size_t n = static_cast<std::size_t>(count);
    track.headers.assign(listing, listing + n);
    track.keysFrom = keys.size();
    keys.resize(track.keysFrom + 2 * n);
    // Taken after the resize, which may move the whole buffer.
    std::uint64_t* full = keys.data() + track.keysFrom;
    std::uint64_t* records = full + n;
    for (std::size_t i = 0; i < n; ++i) {
        const d88::SectorInfo& sector = track.headers[i];
        const std::uint64_t record = std::uint64_t{sector.c} << 16 | std::uint64_t{sector.h} << 8 | sector.r;
        // C=1, H=0, R=3, N=2 at position 4 gives 0x0100030204 here and 0x01000304 in records.
        full[i] = (record << 8 | sector.n) << 8 | i;
        records[i] = record << 8 | i;
    }
    std::uint64_t* fullEnd = firstPlaces(full, records);
    std::uint64_t* recordsEnd = firstPlaces(records, full + 2 * n);
    track.fullIds = static_cast<std::size_t>(fullEnd - full);
    // Closes the gap left by dropped duplicates: three sectors with two identical IDs leave two
    // keys in each run, so records move from offset 3 to 2 and keyCount is 4.
    std::uint64_t* end = std::copy(records, recordsEnd, fullEnd);
    track.keyCount = static_cast<std::size_t>(end - full);
    keys.resize(track.keysFrom + track.keyCount);
    return track;
}

const std::vector<d88::SectorInfo>& DiskSectors::track(std::int32_t index) {
    static const std::vector<d88::SectorInfo> none;
    if (index < 0 || index >= d88::D88Image::trackCount) return none;
    return loaded(index).headers;
}

SectorPlace DiskSectors::find(std::int32_t c, std::int32_t h, std::int32_t r) {
    std::int32_t index = trackOf(c, h);
    // The OR is negative if any part is, and above 255 if any part in range of int32 has a bit
    // past the low eight, so one test covers all three.
    if ((c | h | r) < 0 || (c | h | r) > 255 || index < 0 || index >= d88::D88Image::trackCount) return {index, -1};
    const Track& track = loaded(index);
    const std::uint64_t record = std::uint64_t(c) << 16 | std::uint64_t(h) << 8 | std::uint64_t(r);
    // Fetched after loaded(), which may have reallocated keys.
    const std::uint64_t* from = keys.data() + track.keysFrom;
    return {index, placeOf(from + track.fullIds, from + track.keyCount, record)};
}

std::int32_t DiskSectors::positionOf(std::int32_t index, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    if ((c | h | r | n) < 0 || (c | h | r | n) > 255 || index < 0 || index >= d88::D88Image::trackCount) return -1;
    const Track& track = loaded(index);
    const std::uint64_t id = std::uint64_t(c) << 24 | std::uint64_t(h) << 16 | std::uint64_t(r) << 8 | std::uint64_t(n);
    const std::uint64_t* from = keys.data() + track.keysFrom;
    return placeOf(from, from + track.fullIds, id);
}

const d88::SectorInfo* DiskSectors::header(std::int32_t c, std::int32_t h, std::int32_t r) {
    SectorPlace place = find(c, h, r);
    return place.position < 0 ? nullptr : &tracks[slot[place.track] - 1u].headers[static_cast<std::size_t>(place.position)];
}

bool DiskSectors::read(std::int32_t c, std::int32_t h, std::int32_t r, std::uint8_t* destination, std::int32_t size) {
    const d88::SectorInfo* sector = header(c, h, r);
    // The image is shared and the header may come from an earlier listing, so the disk is selected
    // again before reading.
    if (sector == nullptr || sector->dataSize < size || !image.selectDisk(diskIndex)) return false;
    return image.readSector(trackOf(c, h), c, h, r, sector->n, destination, size) == size;
}
