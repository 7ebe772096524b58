// The directory layouts the extractors understand. A layout is data; one flow serves them all.
#pragma once

#include <cstdint>
#include <string_view>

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
    d88::SectorRange directoryRange;
    d88::SectorRange fileRange;  // file data: 512-byte sectors, fileRange.first..last a track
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
    .programName = "d88lsn",
    .directoryTrack = 0,
    .directorySector = 2,
    .directorySizeCode = 2,
    .directoryBytes = 3072,
    .directoryRange = {1, 9},
    .fileRange = {1, 9},
    .directoryBufferSize = 3072,
    .firstSlot = 1,
    .skipsF9Slots = true,
    .nameLength = 8,
    .decodeStart = decodeLsnStart,
    .listingNameWidth = 12,
    .fileBufferSize = 737280,
};
// An entry counts its file in 512-byte sectors, in one byte.
static_assert(lsnLayout.fileBufferSize >= 255 * 512);
static_assert(lsnLayout.directoryBufferSize >= lsnLayout.directoryBytes);

// Start track and sector, byte length; directory on track 1 in ten 256-byte sectors.
inline constexpr Layout tsLayout{
    .programName = "d88ts",
    .directoryTrack = 1,
    .directorySector = 1,
    .directorySizeCode = 1,
    .directoryBytes = 2560,
    .directoryRange = {1, 16},
    .fileRange = {1, 10},
    .directoryBufferSize = 4096,
    .firstSlot = 0,
    .skipsF9Slots = false,
    .nameLength = 6,
    .decodeStart = decodeTsStart,
    .listingNameWidth = 9,
    .fileBufferSize = 409600,
};
// An entry gives its file's length in bytes, in 16 bits.
static_assert(tsLayout.fileBufferSize >= 0xFFFF);
static_assert(tsLayout.directoryBufferSize >= tsLayout.directoryBytes);

// The layout of the extractor of that name ("d88lsn", "d88ts"), or nullptr.
const Layout* extractorLayout(std::string_view programName);
