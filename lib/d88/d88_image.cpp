#include "d88_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace d88 {

namespace {

std::uint32_t packId(std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    return static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(h) << 8 |
           static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(n) << 24;
}

bool isIdByte(std::int32_t value) { return value >= 0 && value <= 255; }

// Reads the source to its end or to limit bytes, whatever kind of file it is.
bool readAll(ByteSource& source, std::size_t limit, std::vector<std::uint8_t>& out) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    if (const std::int64_t size = source.size(); size > 0) {
        // One chunk more, so that the read that finds the end needs no larger block.
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size) + chunk, limit)));
    }
    while (out.size() < limit) {
        const std::size_t wanted = std::min(chunk, limit - out.size());
        const std::size_t before = out.size();
        out.resize(before + wanted);
        const std::int64_t got = source.read(out.data() + before, wanted);
        out.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got <= 0) return got == 0;
    }
    return true;
}

}  // namespace

std::uint32_t decodeLe16(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8;
}

std::uint32_t decodeLe32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

D88Image::D88Image() { reset(); }

D88Image::~D88Image() { close(); }

bool D88Image::open(ByteSource& source) {
    close();
    bool read = false;
    int error = 0;
    try {
        read = readAll(source, static_cast<std::size_t>(positionLimit), ownedBytes);
        error = errno;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    errno = error;
    if (!read) {
        std::vector<std::uint8_t>().swap(ownedBytes);
        return false;
    }
    bytes = ownedBytes.data();
    length = ownedBytes.size();
    index();
    return true;
}

bool D88Image::openBytes(const std::uint8_t* data, std::size_t size) {
    close();
    bytes = data;
    length = std::min(size, static_cast<std::size_t>(positionLimit));
    index();
    return true;
}

bool D88Image::close() {
    reset();
    numDisks = 0;
    media = -1;
    return true;
}

void D88Image::reset() {
    diskPastIndex = false;
    std::vector<std::uint8_t>().swap(ownedBytes);
    bytes = nullptr;
    length = 0;
    isOpen = false;
    walks.clear();
    walksByStart.clear();
    keptHeaders.clear();
    keptFirsts.clear();
    std::fill(std::begin(currentWalks), std::end(currentWalks), notWalked);
}

void D88Image::index() {
    isOpen = true;
    // Room for every header of an ordinary image at once, however many walks share it.
    keptHeaders.reserve(std::min<std::size_t>(length / sectorHeaderSize + 1, std::size_t{1} << 16));
    numDisks = 0;
    std::int64_t position = 0;
    while (numDisks < maxDisks && position + diskHeaderSize <= static_cast<std::int64_t>(length)) {
        diskOffsets[numDisks] = static_cast<std::uint32_t>(position);
        position += decodeLe32(bytes + position + 28);
        ++numDisks;
    }
    diskPastIndex = position + diskHeaderSize <= static_cast<std::int64_t>(length);
}

bool D88Image::selectDisk(std::int32_t index) {
    if (!isOpen) return false;
    diskOffset = -1;
    media = -1;
    diskSize = 0;
    std::memset(nameBytes, 0, sizeof nameBytes);
    if (index < 0 || index >= numDisks) return false;

    std::fill(std::begin(currentWalks), std::end(currentWalks), notWalked);  // another disk's tracks
    const std::uint8_t* header = bytes + diskOffsets[index];
    diskOffset = static_cast<std::int32_t>(diskOffsets[index]);
    std::memcpy(trackTable, header + 32, sizeof trackTable);
    media = header[27];
    diskSize = decodeLe32(header + 28);
    for (int i = 0; i < 16 && header[i] != 0; ++i) nameBytes[i] = header[i];
    return true;
}

std::int64_t D88Image::trackStart(std::int32_t track) const {
    if (!isOpen || track < 0 || track >= trackCount) return -1;
    const std::uint32_t offset = decodeLe32(trackTable + 4 * track);
    if (offset == 0 || offset > diskSize) return -1;
    return std::int64_t{diskOffset} + offset;
}

template <typename Visit>
void D88Image::walkHeaders(std::int64_t start, Visit visit) const {
    const auto end = static_cast<std::int64_t>(length);
    std::int64_t position = start;
    for (std::uint32_t i = 1; position + sectorHeaderSize <= end; ++i) {
        const std::uint8_t* header = bytes + position;
        const Header found{decodeLe32(header), decodeLe16(header + 4),
                           static_cast<std::uint32_t>(position + sectorHeaderSize),
                           static_cast<std::uint16_t>(decodeLe16(header + 14))};
        if (!visit(found)) return;
        if (i == found.count) return;
        position += sectorHeaderSize + found.dataSize;
    }
}

D88Image::TrackWalk* D88Image::trackWalk(std::int32_t track) {
    const std::int64_t start = trackStart(track);
    if (start < 0) return nullptr;
    std::int32_t& current = currentWalks[track];
    if (current == notWalked) {
        // Starts past the limit all walk alike: nothing is there.
        const auto key = static_cast<std::uint32_t>(std::min(start, positionLimit));
        const auto at = std::lower_bound(walksByStart.begin(), walksByStart.end(), std::uint64_t{key} << 32);
        if (at != walksByStart.end() && (*at >> 32) == key) {
            current = static_cast<std::int32_t>(*at & 0xFFFFFFFFu);
        } else {
            current = static_cast<std::int32_t>(walks.size());
            walksByStart.insert(at, std::uint64_t{key} << 32 | walks.size());
            walks.push_back(walkFrom(key));
        }
    }
    return &walks[static_cast<std::size_t>(current)];
}

D88Image::TrackWalk D88Image::walkFrom(std::int64_t start) {
    TrackWalk walk{static_cast<std::uint32_t>(start)};
    walk.headers = static_cast<std::uint32_t>(keptHeaders.size());
    bool searching = true;
    std::size_t room = maxKeptHeaders - std::min(maxKeptHeaders, keptHeaders.size());
    walkHeaders(start, [&](const Header& header) {
        if (room-- == 0) {
            walk.kept = false;
            return false;
        }
        // A header whose sector count is 0 never matches, and readSector looks no further.
        if (header.count == 0) searching = false;
        if (searching) ++walk.searchable;
        keptHeaders.push_back(header);
        return true;
    });
    if (!walk.kept) {
        keptHeaders.resize(walk.headers);
        walk.searchable = 0;
        return walk;
    }
    walk.headerCount = static_cast<std::uint32_t>(keptHeaders.size()) - walk.headers;
    return walk;
}

std::int64_t D88Image::findFirst(TrackWalk& walk, std::uint32_t id) {
    if (!walk.sorted) {
        walk.firsts = static_cast<std::uint32_t>(keptFirsts.size());
        for (std::uint32_t i = 0; i < walk.searchable; ++i) {
            keptFirsts.push_back(std::uint64_t{keptHeaders[walk.headers + i].id} << 32 | i);
        }
        std::sort(keptFirsts.begin() + walk.firsts, keptFirsts.end());
        walk.sorted = true;
    }
    const auto begin = keptFirsts.begin() + walk.firsts;
    const auto end = begin + walk.searchable;
    const auto first = std::lower_bound(begin, end, std::uint64_t{id} << 32);
    if (first == end || (*first >> 32) != id) return -1;
    return static_cast<std::uint32_t>(*first);
}

std::int32_t D88Image::copyData(const Header& header, std::uint8_t* destination,
                                std::int32_t maxLength) const {
    const std::uint32_t wanted = maxLength > 0 ? static_cast<std::uint32_t>(maxLength) : 0;
    const std::uint32_t copied = std::min<std::uint32_t>(header.dataSize, wanted);
    // Data cut by the end of the image is copied as far as it goes: the rest of the destination
    // keeps what it held, and the count still says copied.
    if (copied > 0 && header.dataOffset < length) {
        std::memcpy(destination, bytes + header.dataOffset,
                    std::min<std::size_t>(copied, length - header.dataOffset));
    }
    return static_cast<std::int32_t>(copied);
}

std::int32_t D88Image::readSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                  std::int32_t maxLength) {
    TrackWalk* walk = trackWalk(track);
    if (walk == nullptr || !isIdByte(c) || !isIdByte(h) || !isIdByte(r) || !isIdByte(n)) return 0;
    const std::uint32_t id = packId(c, h, r, n);
    if (!walk->kept) {
        std::int32_t copied = 0;
        walkHeaders(trackStart(track), [&](const Header& header) {
            if (header.count == 0) return false;
            if (header.id != id) return true;
            copied = copyData(header, destination, maxLength);
            return false;
        });
        return copied;
    }
    const std::int64_t first = findFirst(*walk, id);
    if (first < 0) return 0;
    return copyData(keptHeaders[walk->headers + static_cast<std::uint32_t>(first)], destination, maxLength);
}

std::int32_t D88Image::readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                                   std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                   std::int32_t length) {
    if (n < 0 || n > 23) return 0;  // 128 << n must stay a positive 32-bit chunk
    std::int32_t chunk = std::int32_t{128} << n;
    std::int32_t done = 0;
    while (done < length) {
        if (length - done < chunk) chunk = length - done;
        if (readSector(track, c, h, r, n, destination + done, chunk) < chunk) return done;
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

template <typename Store>
void D88Image::visitTrack(std::int32_t track, Store store) {
    const TrackWalk* walk = trackWalk(track);
    if (walk == nullptr) return;
    if (!walk->kept) return walkHeaders(trackStart(track), store);
    for (std::uint32_t i = 0; i < walk->headerCount; ++i) {
        if (!store(keptHeaders[walk->headers + i])) return;
    }
}

std::int32_t D88Image::listSectorIds(std::int32_t track, std::uint8_t* destination,
                                     std::int32_t length) {
    const std::int32_t maxCount = length / 4;
    std::int32_t listed = 0;
    visitTrack(track, [&](const Header& header) {
        if (listed >= maxCount) return false;
        for (int i = 0; i < 4; ++i) destination[4 * listed + i] = static_cast<std::uint8_t>(header.id >> 8 * i);
        ++listed;
        return true;
    });
    return 4 * listed;
}

std::int32_t D88Image::listSectors(std::int32_t track, SectorInfo* destination,
                                   std::int32_t maxCount) {
    std::int32_t listed = 0;
    visitTrack(track, [&](const Header& header) {
        if (listed >= maxCount) return false;
        destination[listed++] = {static_cast<std::uint8_t>(header.id), static_cast<std::uint8_t>(header.id >> 8),
                                 static_cast<std::uint8_t>(header.id >> 16),
                                 static_cast<std::uint8_t>(header.id >> 24), header.dataSize};
        return true;
    });
    return listed;
}

}  // namespace d88
