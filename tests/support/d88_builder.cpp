/*
 * Assembles D88 images from Disk values. The formatting helpers fill a Disk's track map with blank
 * sectors, writeRun and its wrappers lay directories and files over them, and buildDisk turns the
 * result into bytes. File data therefore has to be written before buildDisk or buildImage is
 * called. Optional fields replace computed counts, sizes and offsets in the output, so a test can
 * store numbers that disagree with the real layout.
 */
#include "d88_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace d88test {

namespace {

// Stores the lowest byte first, over bytes that must already exist; bits above width bytes are
// dropped.
void putLe(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The name and extension fields are padded with spaces, the rest stays zero, and text too long for
// its field is cut.
Bytes slot(std::string_view name, std::size_t nameLength, std::string_view ext) {
    Bytes bytes(16, 0);
    std::fill(bytes.begin(), bytes.begin() + static_cast<long>(nameLength + 3), ' ');
    std::copy_n(name.begin(), std::min(name.size(), nameLength), bytes.begin());
    std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), bytes.begin() + static_cast<long>(nameLength));
    return bytes;
}

Bytes directoryBytes(std::size_t firstSlot, const std::vector<Bytes>& entries) {
    Bytes bytes(16 * firstSlot, 0);
    for (const Bytes& entry : entries) bytes.insert(bytes.end(), entry.begin(), entry.end());
    const Bytes end = endMark();
    bytes.insert(bytes.end(), end.begin(), end.end());
    return bytes;
}

}  // namespace

Track formattedTrack(int track, int sectors, int sizeCode) {
    Track result;
    for (int r = 1; r <= sectors; ++r) {
        Sector sector;
        sector.c = static_cast<std::uint8_t>(track / 2);
        sector.h = static_cast<std::uint8_t>(track % 2);
        sector.r = static_cast<std::uint8_t>(r);
        sector.n = static_cast<std::uint8_t>(sizeCode);
        sector.data.assign(std::size_t{128} << sizeCode, 0);
        result.sectors.push_back(sector);
    }
    return result;
}

Disk formattedDisk(int trackCount, int sectorsPerTrack, int sizeCode) {
    Disk disk;
    for (int t = 0; t < trackCount; ++t) disk.tracks[t] = formattedTrack(t, sectorsPerTrack, sizeCode);
    return disk;
}

Sector* findSector(Disk& disk, int track, int r) {
    auto found = disk.tracks.find(track);
    if (found == disk.tracks.end()) return nullptr;
    for (Sector& sector : found->second.sectors) {
        if (sector.r == r) return &sector;
    }
    return nullptr;
}

// Each sector is filled from its first byte, and a short last part leaves that sector's tail as it
// was. Empty input needs no sector. When a sector is missing it throws, with the earlier ones
// already written.
void writeRun(Disk& disk, int track, int r, int firstR, int lastR, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        Sector* sector = findSector(disk, track, r);
        if (sector == nullptr) throw std::runtime_error("writeRun: no such sector");
        const std::size_t n = std::min(sector->data.size(), bytes.size() - done);
        std::copy_n(bytes.begin() + static_cast<long>(done), n, sector->data.begin());
        done += n;
        if (r == lastR) {
            ++track;
            r = firstR;
        } else {
            ++r;
        }
    }
}

Bytes buildDisk(const Disk& disk) {
    // The header is 32 bytes plus 4 per track entry: 32 + 160 x 4 = 0x2A0, 32 + 164 x 4 = 0x2B0.
    Bytes bytes(disk.olderHeader ? 0x2A0 : 0x2B0, 0);
    std::copy_n(disk.name.begin(), std::min<std::size_t>(disk.name.size(), 16), bytes.begin());
    bytes[26] = disk.protect;
    bytes[27] = disk.media;
    for (const auto& [index, track] : disk.tracks) {
        // Entry 160 would lie at 32 + 640 = 672, just past the older header, where sector data
        // begins.
        if (disk.olderHeader && index >= 160) throw std::runtime_error("buildDisk: an older header has 160 track entries");
        // The current length is where this track's first sector header will go, so the entry is
        // set before anything is appended.
        putLe(bytes, 32 + 4 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(bytes.size()), 4);
        for (const Sector& sector : track.sectors) {
            Bytes header(16, 0);
            header[0] = sector.c;
            header[1] = sector.h;
            header[2] = sector.r;
            header[3] = sector.n;
            putLe(header, 4, sector.count.value_or(static_cast<std::uint16_t>(track.sectors.size())), 2);
            header[6] = sector.density;
            header[7] = sector.deleted;
            header[8] = sector.status;
            putLe(header, 14, sector.dataSize.value_or(static_cast<std::uint16_t>(sector.data.size())), 2);
            bytes.insert(bytes.end(), header.begin(), header.end());
            bytes.insert(bytes.end(), sector.data.begin(), sector.data.end());
        }
    }
    // Runs after the tracks so that an override wins over the real offset; it can also fill the
    // entry of an absent track.
    for (const auto& [index, offset] : disk.trackOffsets) putLe(bytes, 32 + 4 * static_cast<std::size_t>(index), offset, 4);
    // Comes last because the default is the length with every track appended.
    putLe(bytes, 28, disk.diskSize.value_or(static_cast<std::uint32_t>(bytes.size())), 4);
    return bytes;
}

Bytes buildImage(const std::vector<Disk>& disks) {
    Bytes image;
    for (const Disk& disk : disks) {
        const Bytes bytes = buildDisk(disk);
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

Bytes lsnEntry(std::string_view name, std::string_view ext, std::uint16_t startLsn,
               std::uint8_t sectorCount) {
    Bytes bytes = slot(name, 8, ext);
    putLe(bytes, 11, startLsn, 2);
    bytes[13] = sectorCount;
    return bytes;
}

Bytes tsEntry(std::string_view name, std::string_view ext, std::uint8_t startTrack,
              std::uint8_t startSector, std::uint16_t byteCount) {
    Bytes bytes = slot(name, 6, ext);
    bytes[9] = startTrack;
    bytes[10] = startSector;
    putLe(bytes, 13, byteCount, 2);
    return bytes;
}

Bytes endMark() {
    Bytes bytes(16, 0);
    bytes[0] = 0xFF;
    return bytes;
}

Disk lsnDisk(const std::vector<Bytes>& entries, int trackCount) {
    Disk disk = formattedDisk(trackCount, 9, 2);
    const Bytes directory = directoryBytes(1, entries);
    // The directory begins at sector 2 and is cut at 3072 bytes, six sectors or 192 slots. With
    // slot 0 blank, up to 190 entries leave room for the end mark.
    writeRun(disk, 0, 2, 1, 9, Bytes(directory.begin(), directory.begin() + static_cast<long>(std::min<std::size_t>(directory.size(), 3072))));
    return disk;
}

// LSNs count from 0 but sectors from 1: LSN 20 is track 20 / 9 = 2, sector 20 % 9 + 1 = 3.
void writeLsnFile(Disk& disk, int startLsn, const Bytes& bytes) {
    writeRun(disk, startLsn / 9, startLsn % 9 + 1, 1, 9, bytes);
}

Disk tsDisk(const std::vector<Bytes>& entries, int trackCount) {
    Disk disk = formattedDisk(trackCount, 10, 2);
    disk.tracks[1] = formattedTrack(1, 16, 1);
    const Bytes directory = directoryBytes(0, entries);
    // 2560 bytes are ten 256-byte sectors, so the run ends on track 1; 159 entries and the end
    // mark just fit.
    writeRun(disk, 1, 1, 1, 10, Bytes(directory.begin(), directory.begin() + static_cast<long>(std::min<std::size_t>(directory.size(), 2560))));
    return disk;
}

void writeTsFile(Disk& disk, int track, int sector, const Bytes& bytes) {
    writeRun(disk, track, sector, 1, 10, bytes);
}

Bytes patternBytes(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    // i * 7 repeats every 256 bytes, so i / 512 is what sets sectors apart: with seed 1, byte 0 is
    // 31 and byte 512 is 32.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 512);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

bool saveBytes(const std::string& path, const Bytes& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The offsets computed here must match where buildDisk puts the sectors: the first at 0x2B0, each
// next one 16 header bytes plus the data size further. Two headers with 256 bytes each lie at 688
// and 960.
Disk chainDisk(const std::vector<ChainHeader>& chain, const std::vector<int>& starts) {
    Disk disk;
    std::vector<std::uint32_t> offsets;
    std::uint32_t offset = 0x2B0;
    for (const ChainHeader& h : chain) {
        Sector s;
        s.r = h.r;
        s.count = h.count;
        s.data = patternBytes(h.dataSize, h.r);
        disk.tracks[0].sectors.push_back(s);
        offsets.push_back(offset);
        offset += 16 + h.dataSize;
    }
    // Index 0 is skipped because buildDisk points track 0 at the first header itself. A -1 adds no
    // override, so that entry stays zero; other values must be valid indexes into chain.
    for (std::size_t t = 1; t < starts.size(); ++t) {
        if (starts[t] >= 0) disk.trackOffsets[static_cast<int>(t)] = offsets[static_cast<std::size_t>(starts[t])];
    }
    return disk;
}

Disk diskFromRaw(const Bytes& raw, int cylinders, int heads, int spt, int sizeCode, std::uint8_t media) {
    Disk disk;
    disk.media = media;
    const std::size_t size = std::size_t{128} << sizeCode;
    std::size_t at = 0;
    for (int c = 0; c < cylinders; ++c) {
        for (int h = 0; h < heads; ++h) {
            // The index steps by two per cylinder even with one head, giving tracks 0, 2, 4 and so
            // on.
            Track& track = disk.tracks[c * 2 + h];
            for (int r = 1; r <= spt; ++r) {
                Sector sector;
                sector.c = static_cast<std::uint8_t>(c);
                sector.h = static_cast<std::uint8_t>(h);
                sector.r = static_cast<std::uint8_t>(r);
                sector.n = static_cast<std::uint8_t>(sizeCode);
                sector.data.assign(size, 0);
                // Once raw runs out the sectors stay zero: 1000 bytes in 512-byte sectors fill the
                // first and put 488 in the second.
                if (at < raw.size()) std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), std::min(size, raw.size() - at), sector.data.begin());
                at += size;
                track.sectors.push_back(std::move(sector));
            }
        }
    }
    return disk;
}

Bytes rawFromDisk(const Disk& disk, int cylinders, int heads, int spt, int sizeCode) {
    const std::size_t size = std::size_t{128} << sizeCode;
    Bytes raw(size * static_cast<std::size_t>(cylinders * heads * spt), 0);
    for (int c = 0; c < cylinders; ++c) {
        for (int h = 0; h < heads; ++h) {
            auto track = disk.tracks.find(c * 2 + h);
            if (track == disk.tracks.end()) continue;
            for (const Sector& sector : track->second.sectors) {
                if (sector.r < 1 || sector.r > spt || sector.c != c || sector.h != h) continue;
                // The place comes from the sector's ID, not its position in the track: C 1, H 0, R
                // 3 with 2 heads and 8 sectors of 1024 bytes lands at (16 + 2) x 1024 = 18432.
                std::size_t at = ((static_cast<std::size_t>(c) * heads + h) * spt + sector.r - 1) * size;
                std::copy_n(sector.data.begin(), std::min(size, sector.data.size()), raw.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
    }
    return raw;
}

}  // namespace d88test
