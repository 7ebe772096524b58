#include "d88_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <queue>

namespace d88 {

namespace {

std::uint32_t packId(std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    return static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(h) << 8 |
           static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(n) << 24;
}

bool isIdByte(std::int32_t value) { return value >= 0 && value <= 255; }

bool isFileOfType(std::FILE* file, unsigned type) {
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

// Reads the stream to its end or to limit bytes, whatever kind of file it is.
bool readAll(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& out) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && (status.st_mode & S_IFMT) == S_IFREG && status.st_size > 0) {
        // One chunk more, so that the read that finds the end needs no larger block.
        const auto size = static_cast<std::uint64_t>(status.st_size);
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size + chunk, limit)));
    }
    while (out.size() < limit) {
        const std::size_t wanted = std::min(chunk, limit - out.size());
        const std::size_t before = out.size();
        out.resize(before + wanted);
        const std::size_t got = std::fread(out.data() + before, 1, wanted, file);
        out.resize(before + got);
        if (got < wanted) return !std::ferror(file);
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

bool D88Image::open(const char* path) {
    if (path == nullptr) return close();
    close();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        // Windows refuses to open a directory as a denied access: say what it is there too.
        const int error = errno;
        struct stat status {};
        errno = stat(path, &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR ? EISDIR : error;
        return false;
    }
    bool read = false;
    int error = EISDIR;  // the C library opens a directory on some systems
    if (!isFileOfType(file, S_IFDIR)) {
        try {
            if (isFileOfType(file, S_IFREG)) {
                read = readAll(file, static_cast<std::size_t>(positionLimit), ownedBytes);
                error = errno;
                bytes = ownedBytes.data();
                length = ownedBytes.size();
                if (read) index();
            } else {
                // Unbuffered, so that nothing is read from a pipe before the reader asks for it.
                std::setvbuf(file, nullptr, _IONBF, 0);
                stream = file;
                index();
                read = streamError == 0;
                error = streamError;
            }
        } catch (const std::bad_alloc&) {
            read = false;
            error = ENOMEM;
        }
    }
    stream = nullptr;
    std::fclose(file);
    if (!read) close();
    errno = error;
    return read;
}

bool D88Image::openBytes(const std::uint8_t* data, std::size_t size) {
    close();
    bytes = data;
    length = std::min(size, static_cast<std::size_t>(positionLimit));
    try {
        index();
    } catch (const std::bad_alloc&) {
        close();
        errno = ENOMEM;
        return false;
    }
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
    stream = nullptr;
    streamError = 0;
    headers.clear();
    walks.clear();
    firstById.values.clear();
    firstById.runs.clear();
}

bool D88Image::holds(std::int64_t end, std::size_t readAhead) {
    if (end <= static_cast<std::int64_t>(length)) return true;
    if (stream == nullptr || end > positionLimit) return false;
    const auto limit = static_cast<std::size_t>(positionLimit);
    while (static_cast<std::int64_t>(length) < end) {
        const std::size_t wanted = std::min(limit - length, std::max(static_cast<std::size_t>(end) - length, readAhead));
        ownedBytes.resize(length + wanted);
        const std::size_t got = std::fread(ownedBytes.data() + length, 1, wanted, stream);
        ownedBytes.resize(length + got);
        bytes = ownedBytes.data();
        length = ownedBytes.size();
        if (got < wanted) {
            // The stream ended (or failed): what it held is the whole image.
            if (std::ferror(stream)) streamError = errno != 0 ? errno : EIO;
            stream = nullptr;
            break;
        }
    }
    return end <= static_cast<std::int64_t>(length);
}

void D88Image::index() {
    isOpen = true;
    numDisks = 0;
    std::int64_t position = 0;
    while (numDisks < maxDisks && holds(position + diskHeaderSize)) {
        diskOffsets[numDisks] = static_cast<std::uint32_t>(position);
        position += decodeLe32(bytes + position + 28);
        ++numDisks;
    }
    diskPastIndex = holds(position + diskHeaderSize);
    decodeHeaders();
}

void D88Image::decodeHeaders() {
    // Where the tracks of all disks start.
    std::vector<std::uint32_t> starts;
    for (std::int32_t d = 0; d < numDisks; ++d) {
        const std::uint8_t* disk = bytes + diskOffsets[d];
        const std::uint32_t size = decodeLe32(disk + 28);
        for (int t = 0; t < trackCount; ++t) {
            const std::uint32_t offset = decodeLe32(disk + 32 + 4 * t);
            const std::int64_t start = std::int64_t{diskOffsets[d]} + offset;
            if (offset != 0 && offset <= size && start + sectorHeaderSize <= positionLimit) {
                starts.push_back(static_cast<std::uint32_t>(start));
            }
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    // Every header reached, in the order of the image: all chains advance together, so that a
    // stream is read once, front to back, and a header where chains meet is decoded once.
    struct Decoded {
        std::uint32_t position;
        std::uint16_t count, dataSize;
    };
    std::vector<Decoded> decoded;
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ahead(std::greater<>(), starts);
    constexpr std::size_t readAhead = std::size_t{1} << 16;
    while (!ahead.empty()) {
        const std::uint32_t position = ahead.top();
        ahead.pop();
        if (!decoded.empty() && decoded.back().position == position) continue;
        // Nothing lies further on either.
        if (!holds(std::int64_t{position} + sectorHeaderSize, readAhead)) break;
        const std::uint8_t* at = bytes + position;
        const Decoded header{position, static_cast<std::uint16_t>(decodeLe16(at + 4)),
                             static_cast<std::uint16_t>(decodeLe16(at + 14))};
        decoded.push_back(header);
        const std::int64_t next = std::int64_t{position} + sectorHeaderSize + header.dataSize;
        if (next + sectorHeaderSize <= positionLimit) ahead.push(static_cast<std::uint32_t>(next));
    }
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>>().swap(ahead);
    // Header numbers are 32-bit, and the runs of Nearest up to three a header.
    if (decoded.size() >= std::size_t{1} << 30) throw std::bad_alloc();
    // The data of the last sectors too, so that copies from a stream find what a file would give.
    std::int64_t reach = 0;
    for (const Decoded& header : decoded) reach = std::max<std::int64_t>(reach, std::int64_t{header.position} + sectorHeaderSize + header.dataSize);
    holds(std::min(reach, positionLimit));

    // The chains as trees rooted at their ends: each header's successor, and the size of the tree
    // of headers whose walks pass through it (successors always lie further on).
    const auto count = static_cast<std::uint32_t>(decoded.size());
    const auto numberAt = [&](std::int64_t position) {
        const auto at = std::lower_bound(decoded.begin(), decoded.end(), position,
                                         [](const Decoded& h, std::int64_t p) { return h.position < p; });
        return at != decoded.end() && at->position == position ? static_cast<std::uint32_t>(at - decoded.begin()) : none;
    };
    std::vector<std::uint32_t> successor(count), sizes(count, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        successor[i] = numberAt(std::int64_t{decoded[i].position} + sectorHeaderSize + decoded[i].dataSize);
        if (successor[i] != none) sizes[successor[i]] += sizes[i];  // i's tree is whole: its headers lie before it
    }
    // Preorder numbers, from the chains' ends back: a successor is numbered before its predecessors.
    std::vector<std::uint32_t> number(count), cursor(count);
    std::uint32_t roots = 0;
    for (std::uint32_t i = count; i-- > 0;) {
        std::uint32_t& from = successor[i] == none ? roots : cursor[successor[i]];
        number[i] = from;
        from += sizes[i];
        cursor[i] = number[i] + 1;
    }
    std::vector<std::uint32_t>().swap(cursor);
    headers.resize(count);
    std::vector<std::uint16_t> counts(count);
    std::vector<std::uint32_t> treeSizes(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t k = number[i];
        headers[k] = {decoded[i].position, successor[i] == none ? none : number[successor[i]], decoded[i].dataSize};
        counts[k] = decoded[i].count;
        treeSizes[k] = sizes[i];
    }
    std::vector<std::uint32_t> firsts;
    for (const std::uint32_t start : starts) {
        const std::uint32_t i = numberAt(start);
        if (i != none) firsts.push_back(number[i]);
    }
    std::vector<Decoded>().swap(decoded);
    std::vector<std::uint32_t>().swap(successor);
    std::vector<std::uint32_t>().swap(sizes);
    std::vector<std::uint32_t>().swap(number);

    // readSector's lookups: a header of count 0 ends its walk before its ID is looked at.
    std::vector<std::uint64_t> entries;
    entries.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        if (counts[k] != 0) entries.push_back(std::uint64_t{decodeLe32(bytes + headers[k].position)} << 32 | k);
    }
    std::sort(entries.begin(), entries.end());
    firstById.build(entries, treeSizes);

    // Where each walk ends. The k-th header of a walk from a header of height s (headers to its
    // chain's end) has height s - k + 1, so its count equals its position k when its height plus
    // its count is s + 1. Headers of count 0 go under value 0, which no such sum reaches.
    std::vector<std::uint32_t> heights(count);
    for (std::uint32_t k = 0; k < count; ++k) heights[k] = headers[k].next == none ? 1 : heights[headers[k].next] + 1;
    entries.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
        entries.push_back(std::uint64_t{counts[k] == 0 ? 0 : heights[k] + counts[k]} << 32 | k);
    }
    std::sort(entries.begin(), entries.end());
    Nearest stops;
    stops.build(entries, treeSizes);
    for (std::size_t w = 0; w < firsts.size(); ++w) {
        const std::uint32_t first = firsts[w];
        const std::uint32_t last = stops.find(heights[first] + 1, first);
        const std::uint32_t zero = stops.find(0, first);
        walks.push_back({headers[first].position, first, last,
                         std::max(last == none ? 0 : last, zero == none ? 0 : zero + 1)});
    }
}

void D88Image::Nearest::build(const std::vector<std::uint64_t>& entries, const std::vector<std::uint32_t>& sizes) {
    values.clear();
    runs.clear();
    // The trees of one value's headers nest, so the nearest one is the innermost still open.
    struct Open {
        std::uint32_t end, header;
    };
    std::vector<Open> open;
    std::size_t groupBegin = 0;
    const auto startRun = [&](std::uint32_t from, std::uint32_t nearest) {
        const std::uint64_t run = std::uint64_t{from} << 32 | nearest;
        if (runs.size() > groupBegin && (runs.back() >> 32) == from) {
            runs.back() = run;
        } else {
            runs.push_back(run);
        }
    };
    const auto closeUpTo = [&](std::uint32_t from) {
        while (!open.empty() && open.back().end <= from) {
            const std::uint32_t end = open.back().end;
            open.pop_back();
            startRun(end, open.empty() ? none : open.back().header);
        }
    };
    for (std::size_t i = 0; i < entries.size();) {
        const auto value = static_cast<std::uint32_t>(entries[i] >> 32);
        groupBegin = runs.size();
        values.push_back(std::uint64_t{value} << 32 | groupBegin);
        for (; i < entries.size() && (entries[i] >> 32) == value; ++i) {
            const auto header = static_cast<std::uint32_t>(entries[i]);
            closeUpTo(header);
            open.push_back({header + sizes[header], header});
            startRun(header, header);
        }
        closeUpTo(none);
    }
}

std::uint32_t D88Image::Nearest::find(std::uint32_t value, std::uint32_t from) const {
    const auto group = std::lower_bound(values.begin(), values.end(), std::uint64_t{value} << 32);
    if (group == values.end() || (*group >> 32) != value) return none;
    const auto begin = runs.begin() + static_cast<std::uint32_t>(*group);
    const auto end = group + 1 == values.end() ? runs.end() : runs.begin() + static_cast<std::uint32_t>(group[1]);
    const auto after = std::upper_bound(begin, end, std::uint64_t{from} << 32 | none);
    return after == begin ? none : static_cast<std::uint32_t>(after[-1]);
}

bool D88Image::selectDisk(std::int32_t index) {
    if (!isOpen) return false;
    diskOffset = -1;
    media = -1;
    diskSize = 0;
    std::memset(nameBytes, 0, sizeof nameBytes);
    if (index < 0 || index >= numDisks) return false;

    const std::uint8_t* header = bytes + diskOffsets[index];
    diskOffset = static_cast<std::int32_t>(diskOffsets[index]);
    std::memcpy(trackTable, header + 32, sizeof trackTable);
    media = header[27];
    diskSize = decodeLe32(header + 28);
    for (int i = 0; i < 16 && header[i] != 0; ++i) nameBytes[i] = header[i];
    return true;
}

const D88Image::Walk* D88Image::trackWalk(std::int32_t track) const {
    if (!isOpen || track < 0 || track >= trackCount) return nullptr;
    const std::uint32_t offset = decodeLe32(trackTable + 4 * track);
    if (offset == 0 || offset > diskSize) return nullptr;
    const std::int64_t start = std::int64_t{diskOffset} + offset;
    const auto walk = std::lower_bound(walks.begin(), walks.end(), start,
                                       [](const Walk& w, std::int64_t p) { return w.position < p; });
    return walk != walks.end() && walk->position == start ? &*walk : nullptr;
}

std::int32_t D88Image::copyData(const Header& header, std::uint8_t* destination,
                                std::int32_t maxLength) const {
    const std::uint32_t wanted = maxLength > 0 ? static_cast<std::uint32_t>(maxLength) : 0;
    const std::uint32_t copied = std::min<std::uint32_t>(header.dataSize, wanted);
    const std::size_t dataOffset = std::size_t{header.position} + sectorHeaderSize;
    // Data cut by the end of the image is copied as far as it goes: the rest of the destination
    // keeps what it held, and the count still says copied.
    if (copied > 0 && dataOffset < length) {
        std::memcpy(destination, bytes + dataOffset, std::min<std::size_t>(copied, length - dataOffset));
    }
    return static_cast<std::int32_t>(copied);
}

std::int32_t D88Image::readSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* destination,
                                  std::int32_t maxLength) {
    const Walk* walk = trackWalk(track);
    if (walk == nullptr || !isIdByte(c) || !isIdByte(h) || !isIdByte(r) || !isIdByte(n)) return 0;
    // The first header with the ID on the walk, if the walk gets that far.
    const std::uint32_t found = firstById.find(packId(c, h, r, n), walk->first);
    if (found == none || found < walk->lowestMatch) return 0;
    return copyData(headers[found], destination, maxLength);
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
void D88Image::visitTrack(std::int32_t track, Store store) const {
    const Walk* walk = trackWalk(track);
    if (walk == nullptr) return;
    for (std::uint32_t at = walk->first; at != none; at = headers[at].next) {
        if (!store(bytes + headers[at].position, headers[at].dataSize) || at == walk->last) return;
    }
}

std::int32_t D88Image::listSectorIds(std::int32_t track, std::uint8_t* destination,
                                     std::int32_t length) {
    const std::int32_t maxCount = length / 4;
    std::int32_t listed = 0;
    visitTrack(track, [&](const std::uint8_t* id, std::uint16_t) {
        if (listed >= maxCount) return false;
        std::memcpy(destination + 4 * listed, id, 4);
        ++listed;
        return true;
    });
    return 4 * listed;
}

std::int32_t D88Image::listSectors(std::int32_t track, SectorInfo* destination,
                                   std::int32_t maxCount) {
    std::int32_t listed = 0;
    visitTrack(track, [&](const std::uint8_t* id, std::uint16_t dataSize) {
        if (listed >= maxCount) return false;
        destination[listed++] = {id[0], id[1], id[2], id[3], dataSize};
        return true;
    });
    return listed;
}

}  // namespace d88
