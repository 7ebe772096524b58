// Reader for D88 floppy-disk image files: the disk index and sector access.
// It only reads and never prints; failures show in the results alone.
#pragma once

#include <cstdint>
#include <cstdio>

std::uint32_t decodeLe16(const std::uint8_t* bytes);
std::uint32_t decodeLe32(const std::uint8_t* bytes);

// One sector as its header records it: the ID and the number of data bytes that follow.
struct SectorInfo {
    std::uint8_t c, h, r, n;
    std::uint16_t dataSize;
};

struct SectorRange {
    std::int32_t first;
    std::int32_t last;
};

class D88Image {
public:
    static constexpr int maxDisks = 64;
    static constexpr int trackCount = 164;
    static constexpr int diskHeaderSize = 0x2B0;
    static constexpr int sectorHeaderSize = 16;
    // Reads are served from a window of the file held in the object, so that walking a track
    // from its first header for every sector costs neither a seek nor a read of the stream.
    // Every public operation drops the window first: each call sees the file as it is then.
    static constexpr std::size_t windowSize = 64 * 1024;
    static_assert(windowSize >= 0xFFFF && windowSize >= diskHeaderSize,
                  "a sector's data and a disk header must each fit in the window");

    D88Image() = default;
    ~D88Image();
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // With a path: opens and indexes the image; false when it cannot be opened.
    // With nullptr: the same as close().
    bool open(const char* path);
    bool close();

    std::int32_t diskCount() const { return numDisks; }
    bool selectDisk(std::int32_t index);
    const char* diskName() const { return reinterpret_cast<const char*>(nameBytes); }
    std::int32_t mediaType() const { return media; }
    // The current disk's size as its header states it; 0 after a selectDisk that failed.
    std::uint32_t currentDiskSize() const { return diskSize; }
    void setSectorRange(std::int32_t first, std::int32_t last) { sectorRange = {first, last}; }

    // Copies at most maxLength data bytes of sector (c, h, r, n) of the given track;
    // returns the count copied, 0 when the track or the sector is not there.
    std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                            std::int32_t n, std::uint8_t* destination, std::int32_t maxLength);
    // Reads length bytes from consecutive sectors, stepping through sectorRange, heads and
    // cylinders; returns the bytes of the chunks that arrived whole.
    std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                             std::int32_t n, std::uint8_t* destination, std::int32_t length);
    // Stores C, H, R, N of each sector of the track, 4 bytes a sector; returns the bytes stored.
    std::int32_t listSectorIds(std::int32_t track, std::uint8_t* destination, std::int32_t length);
    // The same walk as listSectorIds, also giving each sector's data size; stores at most
    // maxCount entries and returns the number stored.
    std::int32_t listSectors(std::int32_t track, SectorInfo* destination, std::int32_t maxCount);

private:
    // The file position where the track's first header lies, or -1 when a track check fails.
    std::int64_t trackStart(std::int32_t track) const;
    template <typename Visit>
    std::int32_t walkTrack(std::int32_t track, std::int32_t maxCount, Visit visit);
    // readSector within the current window.
    std::int32_t findSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                            std::int32_t n, std::uint8_t* destination, std::int32_t maxLength);
    // Copies the bytes of the file at position, up to size (at most windowSize); returns how
    // many the file holds.
    std::size_t readAt(std::int64_t position, std::uint8_t* destination, std::size_t size);
    bool readWhole(std::int64_t position, std::uint8_t* destination, std::size_t size) {
        return readAt(position, destination, size) == size;
    }

    std::FILE* file = nullptr;
    std::uint8_t window[windowSize] = {};
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;  // bytes of the file held from windowStart
    bool windowFilled = false;
    std::int32_t numDisks = 0;
    SectorRange sectorRange{1, 16};
    std::uint32_t diskOffsets[maxDisks] = {};
    std::uint32_t diskSize = 0;
    std::int32_t diskOffset = 0;
    std::uint32_t trackOffsets[trackCount] = {};
    std::int32_t media = -1;
    std::uint8_t nameBytes[17] = {};
};
