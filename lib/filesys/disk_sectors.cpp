#include "disk_sectors.h"

#include <algorithm>

namespace {

// Each key's first place: key << 8 | position, sorted, one entry a key.
std::vector<std::uint64_t> firstPlaces(std::vector<std::uint64_t> places) {
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end(), [](std::uint64_t a, std::uint64_t b) { return a >> 8 == b >> 8; }),
                 places.end());
    places.shrink_to_fit();
    return places;
}

std::int32_t placeOf(const std::vector<std::uint64_t>& places, std::uint64_t key) {
    auto found = std::lower_bound(places.begin(), places.end(), key << 8);
    return found != places.end() && *found >> 8 == key ? static_cast<std::int32_t>(*found & 0xFF) : -1;
}

}  // namespace

DiskSectors::DiskSectors(d88::D88Image& image, std::int32_t disk, bool byCylinder)
    : image(image), diskIndex(disk), byCylinder(byCylinder),
      listed(d88::D88Image::trackCount), loaded(d88::D88Image::trackCount, false),
      byFullId(d88::D88Image::trackCount), byRecord(d88::D88Image::trackCount) {
    if (image.selectDisk(disk)) mediaByte = image.mediaType();
}

const std::vector<d88::SectorInfo>& DiskSectors::track(std::int32_t index) {
    static const std::vector<d88::SectorInfo> none;
    if (index < 0 || index >= d88::D88Image::trackCount) return none;
    if (!loaded[index]) {
        loaded[index] = true;
        // One room of maxListed for every track's listing; each track keeps only its own headers.
        scratch.resize(maxListed);
        std::int32_t count = image.selectDisk(diskIndex) ? image.listSectors(index, scratch.data(), maxListed) : 0;
        listed[index].assign(scratch.begin(), scratch.begin() + count);
        std::vector<std::uint64_t> full, records;
        for (std::int32_t i = 0; i < count; ++i) {
            const d88::SectorInfo& sector = listed[index][static_cast<std::size_t>(i)];
            const std::uint64_t record = std::uint64_t{sector.c} << 16 | std::uint64_t{sector.h} << 8 | sector.r;
            full.push_back((record << 8 | sector.n) << 8 | static_cast<std::uint64_t>(i));
            records.push_back(record << 8 | static_cast<std::uint64_t>(i));
        }
        byFullId[index] = firstPlaces(std::move(full));
        byRecord[index] = firstPlaces(std::move(records));
    }
    return listed[index];
}

SectorPlace DiskSectors::find(std::int32_t c, std::int32_t h, std::int32_t r) {
    std::int32_t index = trackOf(c, h);
    if ((c | h | r) < 0 || (c | h | r) > 255) return {index, -1};
    track(index);
    if (index < 0 || index >= d88::D88Image::trackCount) return {index, -1};
    const std::uint64_t record = std::uint64_t(c) << 16 | std::uint64_t(h) << 8 | std::uint64_t(r);
    return {index, placeOf(byRecord[static_cast<std::size_t>(index)], record)};
}

std::int32_t DiskSectors::positionOf(std::int32_t index, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    if ((c | h | r | n) < 0 || (c | h | r | n) > 255 || index < 0 || index >= d88::D88Image::trackCount) return -1;
    track(index);
    const std::uint64_t id = std::uint64_t(c) << 24 | std::uint64_t(h) << 16 | std::uint64_t(r) << 8 | std::uint64_t(n);
    return placeOf(byFullId[static_cast<std::size_t>(index)], id);
}

const d88::SectorInfo* DiskSectors::header(std::int32_t c, std::int32_t h, std::int32_t r) {
    SectorPlace place = find(c, h, r);
    return place.position < 0 ? nullptr : &listed[place.track][place.position];
}

bool DiskSectors::read(std::int32_t c, std::int32_t h, std::int32_t r, std::uint8_t* destination, std::int32_t size) {
    const d88::SectorInfo* sector = header(c, h, r);
    if (sector == nullptr || sector->dataSize < size || !image.selectDisk(diskIndex)) return false;
    return image.readSector(trackOf(c, h), c, h, r, sector->n, destination, size) == size;
}
