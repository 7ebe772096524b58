// The directory layouts the extractors understand. A layout is data; one flow serves them all.
#pragma once

#include <cstdint>

#include "d88_image.h"

// Where an entry's file starts and how long it is.
struct FileStart {
    std::int32_t track;
    std::int32_t sector;
    std::int32_t size;
};

struct Layout {
    const char* programName;  // used in our own messages on standard error
    // Where the directory lies and how it is read: one readSectors of directoryBytes.
    std::int32_t directoryTrack;
    std::int32_t directorySector;
    std::int32_t directorySizeCode;
    std::int32_t directoryBytes;
    SectorRange directoryRange;
    SectorRange fileRange;  // file data: 512-byte sectors, fileRange.first..last a track
    // The slot scan covers firstSlot .. directoryBufferSize / 16 - 1.
    std::int32_t directoryBufferSize;
    std::int32_t firstSlot;
    bool skipsF9Slots;
    // Entry: name bytes 0..nameLength-1, extension the 3 bytes after, then the start fields.
    std::int32_t nameLength;
    FileStart (*decodeStart)(const std::uint8_t* slot);
    int listingNameWidth;
    std::int32_t fileBufferSize;

    constexpr std::int32_t nameBufferSize() const { return nameLength + 1 + 3 + 1; }
    constexpr std::int32_t slotCount() const { return directoryBufferSize / 16; }
};

FileStart decodeLsnStart(const std::uint8_t* slot);
FileStart decodeTsStart(const std::uint8_t* slot);

// Linear sector numbers on nine 512-byte sectors a track; directory in LSN 1 to 6.
inline constexpr Layout lsnLayout{
    "d88lsn", 0, 2, 2, 3072, {1, 9}, {1, 9}, 3072, 1, true, 8, decodeLsnStart, 12, 737280,
};

// Start track and sector, byte length; directory on track 1 in ten 256-byte sectors.
inline constexpr Layout tsLayout{
    "d88ts", 1, 1, 1, 2560, {1, 16}, {1, 10}, 4096, 0, false, 6, decodeTsStart, 9, 409600,
};
