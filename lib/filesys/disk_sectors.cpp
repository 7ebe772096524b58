#include "disk_sectors.h"

DiskSectors::DiskSectors(d88::D88Image& image, std::int32_t disk, bool byCylinder)
    : image(image), diskIndex(disk), byCylinder(byCylinder),
      listed(d88::D88Image::trackCount), loaded(d88::D88Image::trackCount, false) {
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
    }
    return listed[index];
}

SectorPlace DiskSectors::find(std::int32_t c, std::int32_t h, std::int32_t r) {
    std::int32_t index = trackOf(c, h);
    const std::vector<d88::SectorInfo>& sectors = track(index);
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (sectors[i].c == c && sectors[i].h == h && sectors[i].r == r) return {index, static_cast<std::int32_t>(i)};
    }
    return {index, -1};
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
