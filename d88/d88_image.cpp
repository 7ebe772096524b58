#include "d88_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Positions are kept below 2^31 so that every seek is exact on any platform's long.
constexpr std::int64_t positionLimit = std::int64_t{1} << 31;

bool seekTo(std::FILE* file, std::int64_t position) {
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0;
}

bool sameId(const std::uint8_t* header, std::int32_t c, std::int32_t h, std::int32_t r,
            std::int32_t n) {
    return header[0] == c && header[1] == h && header[2] == r && header[3] == n;
}

}  // namespace

std::uint32_t decodeLe16(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8;
}

std::uint32_t decodeLe32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

D88Image::~D88Image() { close(); }

bool D88Image::open(const char* path) {
    if (path == nullptr) return close();
    std::FILE* opened = std::fopen(path, "rb");
    if (opened == nullptr) return false;
    file = opened;
    windowFilled = false;
    numDisks = 0;
    std::int64_t position = 0;
    std::uint8_t header[diskHeaderSize];
    while (numDisks < maxDisks && position < positionLimit) {
        diskOffsets[numDisks] = static_cast<std::uint32_t>(position);
        if (!readWhole(position, header, sizeof header)) break;
        position += decodeLe32(header + 28);
        ++numDisks;
    }
    return true;
}

bool D88Image::close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    windowFilled = false;
    numDisks = 0;
    media = -1;
    return true;
}

bool D88Image::selectDisk(std::int32_t index) {
    if (file == nullptr) return false;
    diskOffset = -1;
    media = -1;
    diskSize = 0;
    std::memset(nameBytes, 0, sizeof nameBytes);
    if (index < 0 || index >= numDisks) return false;

    std::uint8_t header[diskHeaderSize];
    windowFilled = false;
    if (!readWhole(diskOffsets[index], header, sizeof header)) return false;
    diskOffset = static_cast<std::int32_t>(diskOffsets[index]);
    for (int t = 0; t < trackCount; ++t) trackOffsets[t] = decodeLe32(header + 32 + 4 * t);
    media = header[27];
    diskSize = decodeLe32(header + 28);
    for (int i = 0; i < 16 && header[i] != 0; ++i) nameBytes[i] = header[i];
    return true;
}

std::size_t D88Image::readAt(std::int64_t position, std::uint8_t* destination, std::size_t size) {
    if (file == nullptr || position < 0 || position > std::numeric_limits<long>::max()) return 0;
    // A window that holds less than windowSize ends where the file ends, so it also answers
    // for every later position.
    const bool inWindow = windowFilled && position >= windowStart &&
                          (position + static_cast<std::int64_t>(size) <=
                               windowStart + static_cast<std::int64_t>(windowLength) ||
                           windowLength < windowSize);
    if (!inWindow) {
        windowStart = position;
        windowLength = seekTo(file, position) ? std::fread(window, 1, windowSize, file) : 0;
        windowFilled = true;
    }
    const std::int64_t offset = position - windowStart;
    if (offset >= static_cast<std::int64_t>(windowLength)) return 0;
    const std::size_t copied = std::min(size, windowLength - static_cast<std::size_t>(offset));
    std::memcpy(destination, window + offset, copied);
    return copied;
}

std::int64_t D88Image::trackStart(std::int32_t track) const {
    if (file == nullptr || track < 0 || track >= trackCount) return -1;
    const std::uint32_t offset = trackOffsets[track];
    if (offset == 0 || offset > diskSize) return -1;
    const std::int64_t position = std::int64_t{diskOffset} + offset;
    return position < positionLimit ? position : -1;
}

std::int32_t D88Image::readSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                  std::int32_t maxLength) {
    windowFilled = false;
    return findSector(track, c, h, r, n, destination, maxLength);
}

std::int32_t D88Image::findSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                  std::int32_t maxLength) {
    std::int64_t position = trackStart(track);
    if (position < 0) return 0;
    std::uint8_t header[sectorHeaderSize];
    for (std::uint32_t i = 1;; ++i) {
        if (!readWhole(position, header, sizeof header)) return 0;
        position += sizeof header;
        const std::uint32_t count = decodeLe16(header + 4);
        const std::uint32_t dataSize = decodeLe16(header + 14);
        if (count == 0) return 0;
        if (sameId(header, c, h, r, n)) {
            const std::uint32_t wanted = maxLength > 0 ? static_cast<std::uint32_t>(maxLength) : 0;
            const std::uint32_t copied = dataSize < wanted ? dataSize : wanted;
            // A short data read is not tested: bytes past the end keep what they held.
            if (copied > 0) readAt(position, destination, copied);
            return static_cast<std::int32_t>(copied);
        }
        position += dataSize;
        if (i == count) return 0;
    }
}

std::int32_t D88Image::readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                                   std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                   std::int32_t length) {
    if (n < 0 || n > 23) return 0;  // 128 << n must stay a positive 32-bit chunk
    std::int32_t chunk = std::int32_t{128} << n;
    std::int32_t done = 0;
    windowFilled = false;
    while (done < length) {
        if (length - done < chunk) chunk = length - done;
        if (findSector(track, c, h, r, n, destination + done, chunk) < chunk) return done;
        done += chunk;
        if (r == sectorRange.last) {
            ++track;
            if (h == 0) {
                h = 1;
            } else {
                h = 0;
                ++c;
            }
            r = sectorRange.first;
        } else {
            ++r;
        }
    }
    return done;
}

// Visits the track's headers in recorded order, at most maxCount of them, until one cannot be
// read whole or a header's sector count equals its position; returns the number visited.
template <typename Visit>
std::int32_t D88Image::walkTrack(std::int32_t track, std::int32_t maxCount, Visit visit) {
    windowFilled = false;
    std::int64_t position = trackStart(track);
    if (position < 0) return 0;
    std::int32_t visited = 0;
    std::uint8_t header[sectorHeaderSize];
    while (visited < maxCount) {
        if (!readWhole(position, header, sizeof header)) break;
        visit(header, visited);
        ++visited;
        position += sizeof header + decodeLe16(header + 14);
        if (static_cast<std::uint32_t>(visited) == decodeLe16(header + 4)) break;
    }
    return visited;
}

std::int32_t D88Image::listSectorIds(std::int32_t track, std::uint8_t* destination,
                                     std::int32_t length) {
    const auto store = [destination](const std::uint8_t* header, std::int32_t i) {
        std::memcpy(destination + 4 * i, header, 4);
    };
    return 4 * walkTrack(track, length / 4, store);
}

std::int32_t D88Image::listSectors(std::int32_t track, SectorInfo* destination,
                                   std::int32_t maxCount) {
    const auto store = [destination](const std::uint8_t* header, std::int32_t i) {
        destination[i] = {header[0], header[1], header[2], header[3],
                          static_cast<std::uint16_t>(decodeLe16(header + 14))};
    };
    return walkTrack(track, maxCount, store);
}
