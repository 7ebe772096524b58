#include "d88_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <queue>

namespace d88 {

namespace {

std::uint32_t packId(std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    return static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(h) << 8 |
           static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(n) << 24;
}

// Inline here, for the lookups' searches, which read each ID from the image.
inline std::uint32_t loadLe32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

bool isIdByte(std::int32_t value) { return value >= 0 && value <= 255; }

// Reads the source to its end or to limit bytes. A source of a known size is read into a block
// of that size: the read that finds its end goes into a small one.
bool readAll(ByteSource& source, std::size_t limit, std::vector<std::uint8_t>& out) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    if (const std::int64_t size = source.size(); size > 0) {
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), limit)));
    }
    while (out.size() < limit) {
        const std::size_t before = out.size();
        if (before == out.capacity() && before > 0) {
            std::uint8_t probe[4096];
            const std::int64_t got = source.read(probe, std::min(sizeof probe, limit - before));
            if (got <= 0) return got == 0;
            out.insert(out.end(), probe, probe + got);  // the source grew past its size
            continue;
        }
        const std::size_t wanted = std::min({chunk, limit - before, out.capacity() > before ? out.capacity() - before : chunk});
        out.resize(before + wanted);
        const std::int64_t got = source.read(out.data() + before, wanted);
        out.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got <= 0) return got == 0;
    }
    return true;
}

// Sorts span numbers by the ID each one holds, then by number, in place, so that it needs no
// buffer beside them: a byte of the ID a pass, the most significant first, each bucket on its own;
// time linear in the count, but for the sorts of small buckets and of equal IDs by number.
template <typename IdOf>
void sortById(std::uint32_t* begin, std::uint32_t* end, int shift, const IdOf& idOf) {
    if (shift < 0) {
        std::sort(begin, end);  // one ID
        return;
    }
    if (end - begin < 64) {
        std::sort(begin, end, [&idOf](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t x = idOf(a), y = idOf(b);
            return x < y || (x == y && a < b);
        });
        return;
    }
    const auto digit = [&](std::uint32_t span) { return (idOf(span) >> shift) & 0xFF; };
    std::size_t counts[256] = {};
    for (const std::uint32_t* at = begin; at != end; ++at) ++counts[digit(*at)];
    if (counts[digit(*begin)] == static_cast<std::size_t>(end - begin)) {
        sortById(begin, end, shift - 8, idOf);
        return;
    }
    std::uint32_t* heads[256];
    std::uint32_t* tails[256];
    std::uint32_t* at = begin;
    for (int b = 0; b < 256; ++b) {
        heads[b] = at;
        at += counts[b];
        tails[b] = at;
    }
    // Each swap puts one number into its bucket for good.
    for (int b = 0; b < 256; ++b) {
        while (heads[b] != tails[b]) {
            const std::uint32_t d = digit(*heads[b]);
            if (d == static_cast<std::uint32_t>(b)) {
                ++heads[b];
            } else {
                std::swap(*heads[b], *heads[d]++);
            }
        }
    }
    at = begin;
    for (int b = 0; b < 256; ++b) {
        sortById(at, at + counts[b], shift - 8, idOf);
        at += counts[b];
    }
}

}  // namespace

std::uint32_t decodeLe16(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8;
}

std::uint32_t decodeLe32(const std::uint8_t* bytes) { return loadLe32(bytes); }

std::uint32_t D88Image::idOf(std::uint32_t span) const { return loadLe32(bytes + positions[span]); }

SectorInfo decodeSectorHeader(const std::uint8_t* header) {
    return {header[0],
            header[1],
            header[2],
            header[3],
            static_cast<std::uint16_t>(decodeLe16(header + 14)),
            static_cast<std::uint16_t>(decodeLe16(header + 4)),
            header[6],
            header[7],
            header[8]};
}

RunPosition nextInRun(RunPosition at, SectorRange range) {
    if (at.r != range.last) return {at.track, at.c, at.h, at.r + 1};
    return at.h == 0 ? RunPosition{at.track + 1, at.c, 1, range.first} : RunPosition{at.track + 1, at.c + 1, 0, range.first};
}

D88Image::D88Image() { reset(); }

D88Image::~D88Image() { close(); }

bool D88Image::open(ByteSource& source) {
    close();
    bool read = false;
    int error = 0;
    try {
        if (source.size() >= 0) {
            // A file of a known size: read whole.
            read = readAll(source, static_cast<std::size_t>(positionLimit), ownedBytes);
            error = errno;
            bytes = ownedBytes.data();
            length = ownedBytes.size();
            if (read) index();
        } else {
            // A pipe or a device: read only as far as the index asks.
            stream = &source;
            index();
            read = streamError == 0;
            error = streamError;
        }
    } catch (const std::bad_alloc&) {
        read = false;
        error = ENOMEM;
    }
    stream = nullptr;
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
    std::vector<std::uint32_t>().swap(positions);
    treeEnds.clear();
    walks.clear();
    std::vector<std::uint32_t>().swap(byId);
    std::vector<std::uint32_t>().swap(blockEnds);
    levels = 0;
}

bool D88Image::holds(std::int64_t end, std::size_t readAhead) {
    if (end <= static_cast<std::int64_t>(length)) return true;
    if (stream == nullptr || end > positionLimit) return false;
    const auto limit = static_cast<std::size_t>(positionLimit);
    while (static_cast<std::int64_t>(length) < end) {
        const std::size_t wanted = std::min(limit - length, std::max(static_cast<std::size_t>(end) - length, readAhead));
        ownedBytes.resize(length + wanted);
        std::size_t got = 0;
        std::int64_t part = 1;
        while (got < wanted && (part = stream->read(ownedBytes.data() + length + got, wanted - got)) > 0) {
            got += static_cast<std::size_t>(part);
        }
        ownedBytes.resize(length + got);
        bytes = ownedBytes.data();
        length = ownedBytes.size();
        if (got < wanted) {
            // The stream ended (or failed): what it held is the whole image.
            if (part < 0) streamError = errno != 0 ? errno : EIO;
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

std::vector<std::uint32_t> D88Image::trackStarts() const {
    std::vector<std::uint32_t> starts;
    starts.reserve(static_cast<std::size_t>(numDisks) * trackCount);
    for (std::int32_t d = 0; d < numDisks; ++d) {
        // A disk whose header states size 0 is followed by itself again: its tracks once.
        if (d > 0 && diskOffsets[d] == diskOffsets[d - 1]) continue;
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
    // Track tables most often list their tracks in the order of the image: no sort then.
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

template <typename OnSpan>
std::size_t D88Image::decodeReached(const std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& firstSpans,
                                    std::vector<std::uint32_t>& endSpans, bool listing,
                                    const OnSpan& onSpan) {
    // All chains advance together, in the order of the image, so that a stream is read once, front
    // to back, and a header where chains meet is decoded once. Each front carries the walks that
    // pass through it, by the step at which each one had its first header, so that a header's
    // count ends those at that position. A header of count 0 ends every readSector walk through
    // it, so only the headers before one are kept: past it a walk is only listed, which reads
    // the bytes themselves. A front whose walks have all ended goes no further; on a stream it
    // goes on while a listing could, so that the stream is read as far as a file would be looked at.
    // A front's headers of one ID in a row make one span: a lookup finds the first of them.
    // Where fronts meet, the fewer walks join the more.
    // First step -> the walks of that step, as the first and last of a list linked by laterWalk.
    using Steps = std::map<std::int64_t, std::pair<std::uint32_t, std::uint32_t>>;
    std::vector<std::uint32_t> laterWalk(starts.size(), none);
    struct Front {
        std::int64_t step = 0;  // headers this front has passed
        Steps walks;            // walks that readSector may still match on
        Steps listed;           // walks past a header of count 0
        std::uint32_t span = none;  // the span of its last header, when that one is kept
        std::uint32_t id = 0;       // that span's ID
    };
    std::vector<Front> fronts(starts.size());  // one a start; a front that joins another is not used again
    firstSpans.assign(starts.size(), none);
    endSpans.assign(starts.size(), none);
    // Where each front is: position << 32 | front, the nearest first.
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> arrivals;
    for (std::uint32_t f = 0; f < starts.size(); ++f) {
        fronts[f].walks[0] = {f, f};
        arrivals.push(std::uint64_t{starts[f]} << 32 | f);
    }
    const auto merge = [&laterWalk](Steps& into, std::int64_t shift, Steps& from) {
        for (const auto& [first, walks] : from) {
            const auto [there, isNew] = into.try_emplace(first + shift, walks);
            if (isNew) continue;
            laterWalk[there->second.second] = walks.first;
            there->second.second = walks.second;
        }
        from.clear();
    };
    const auto join = [&](std::uint32_t into, std::uint32_t other) {
        if (fronts[into].walks.size() + fronts[into].listed.size() < fronts[other].walks.size() + fronts[other].listed.size()) {
            std::swap(into, other);
        }
        Front &there = fronts[into], &front = fronts[other];
        merge(there.walks, there.step - front.step, front.walks);
        merge(there.listed, there.step - front.step, front.listed);
        return into;
    };
    std::vector<std::uint32_t> froms;   // the spans whose last headers lead to the next header
    std::vector<std::uint32_t> fresh;   // the walks whose first header it is
    constexpr std::size_t readAhead = std::size_t{1} << 16;
    std::size_t made = 0;  // spans
    while (!arrivals.empty()) {
        const auto start = static_cast<std::uint32_t>(arrivals.top() >> 32);
        // Nothing lies further on either.
        if (!holds(std::int64_t{start} + sectorHeaderSize, readAhead)) return made;
        std::uint32_t f = none;
        std::size_t arriving = 0;
        froms.clear();
        fresh.clear();
        for (; !arrivals.empty() && (arrivals.top() >> 32) == start; arrivals.pop(), ++arriving) {
            const auto other = static_cast<std::uint32_t>(arrivals.top());
            if (fronts[other].step == 0) fresh.push_back(other);
            if (fronts[other].span != none) froms.push_back(fronts[other].span);
            f = f == none ? other : join(f, other);
        }
        // A span begins where a walk does and where chains meet; a front that only waited for
        // others goes on with its span.
        bool split = arriving > 1 || !fresh.empty();
        Front& front = fronts[f];
        for (std::uint32_t position = start;;) {
            const std::uint8_t* at = bytes + position;
            const auto count = static_cast<std::uint16_t>(decodeLe16(at + 4));
            const auto dataSize = static_cast<std::uint16_t>(decodeLe16(at + 14));
            ++front.step;
            if (count == 0 || front.walks.empty()) {
                front.span = none;
                if (count == 0) merge(front.listed, 0, front.walks);
            } else if (split || front.span == none || decodeLe32(at) != front.id) {
                const auto number = static_cast<std::uint32_t>(made++);
                onSpan(number, position, froms);
                front.span = number;
                front.id = decodeLe32(at);
                for (const std::uint32_t walk : fresh) firstSpans[walk] = number;
            }
            split = false;
            froms.clear();
            fresh.clear();
            // The walks for which this header is at the position its count gives.
            if (count != 0) {
                if (const auto ended = front.walks.find(front.step - count); ended != front.walks.end()) {
                    for (std::uint32_t walk = ended->second.first; walk != none; walk = laterWalk[walk]) {
                        endSpans[walk] = front.span;
                    }
                    front.walks.erase(ended);
                }
                front.listed.erase(front.step - count);
            }
            if (!listing) front.listed.clear();
            const std::int64_t next = std::int64_t{position} + sectorHeaderSize + dataSize;
            if ((front.walks.empty() && front.listed.empty()) || next + sectorHeaderSize > positionLimit) {
                front.walks.clear();
                front.listed.clear();
                break;
            }
            if (!arrivals.empty() && (arrivals.top() >> 32) <= static_cast<std::uint64_t>(next)) {
                arrivals.push(static_cast<std::uint64_t>(next) << 32 | f);
                break;
            }
            if (!holds(next + sectorHeaderSize, readAhead)) return made;
            if (front.span != none) froms.push_back(front.span);
            position = static_cast<std::uint32_t>(next);
        }
    }
    return made;
}

void D88Image::numberInPreorder(std::vector<std::uint32_t>& nexts, std::vector<std::uint32_t>& firstSpans,
                                std::vector<std::uint32_t>& endSpans) {
    // The chains as trees rooted at their last spans: the size of the tree of spans whose walks
    // pass through each one (a span's successor is always made after it), and in its top bits
    // whether one span or more lead to it, and whether it begins a stretch: a root, or one of
    // several spans that lead to one.
    constexpr std::uint32_t led = 1u << 31, ledByMore = 1u << 30, beginsStretch = 1u << 29, flags = led | ledByMore | beginsStretch;
    const auto count = static_cast<std::uint32_t>(nexts.size());
    std::vector<std::uint32_t> sizes(count, 1);
    const auto sizeOf = [&sizes](std::uint32_t span) { return sizes[span] & ~flags; };
    for (std::uint32_t i = 0; i < count; ++i) {
        if (nexts[i] == none) continue;
        std::uint32_t& next = sizes[nexts[i]];  // i's tree is whole: its spans come before it
        next = (next + sizeOf(i)) | led | ((next & led) != 0 ? ledByMore : 0);
    }
    // Preorder numbers, from the chains' ends back: a successor is numbered before its
    // predecessors. Once a span is numbered its next is needed no more and holds where the next of
    // its predecessors goes, up to its tree's end; so its number is that end less its tree's size.
    std::uint32_t roots = 0;
    for (std::uint32_t i = count; i-- > 0;) {
        const bool isRoot = nexts[i] == none;
        if (isRoot || (sizes[nexts[i]] & ledByMore) != 0) sizes[i] |= beginsStretch;
        std::uint32_t& from = isRoot ? roots : nexts[nexts[i]];
        const std::uint32_t number = from;
        from += sizeOf(i);
        nexts[i] = number + 1;
    }
    // Each span's tree ends where its stretch's top one's does.
    treeEnds.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t end = nexts[i];
        nexts[i] = end - sizeOf(i);
        if ((sizes[i] & beginsStretch) != 0) treeEnds.push_back({nexts[i], end});
    }
    std::vector<std::uint32_t>().swap(sizes);
    std::sort(treeEnds.begin(), treeEnds.end(), [](const TreeEnd& a, const TreeEnd& b) { return a.first < b.first; });
    treeEnds.shrink_to_fit();
    for (std::uint32_t& span : firstSpans) span = span == none ? none : nexts[span];
    for (std::uint32_t& span : endSpans) span = span == none ? none : nexts[span];
}

std::size_t D88Image::stretchOf(std::uint32_t span) const {
    const auto after = std::upper_bound(treeEnds.begin(), treeEnds.end(), span,
                                        [](std::uint32_t s, const TreeEnd& e) { return s < e.first; });
    return static_cast<std::size_t>(after - treeEnds.begin()) - 1;
}

void D88Image::decodeHeaders() {
    const std::vector<std::uint32_t> starts = trackStarts();
    std::vector<std::uint32_t> firstSpans, endSpans;  // of each start's walk
    // The spans are made three times over, so that no more is held than each step needs: counted,
    // so that nothing grows; linked, to number them; placed, by number. Each time alike: the
    // stream, if any, is read in the first, and fronts go on for listings as they did there.
    const bool listing = stream != nullptr;
    const std::size_t count = decodeReached(starts, firstSpans, endSpans, listing, [](std::uint32_t, std::uint32_t, const auto&) {});
    // Span numbers are 32-bit, below numberInPreorder's flags.
    if (count >= std::size_t{1} << 29) throw std::bad_alloc();
    std::vector<std::uint32_t> nexts;  // by the order made; then each one's number
    nexts.reserve(count);
    decodeReached(starts, firstSpans, endSpans, listing, [&nexts](std::uint32_t number, std::uint32_t, const auto& froms) {
        nexts.push_back(none);
        for (const std::uint32_t before : froms) nexts[before] = number;
    });
    numberInPreorder(nexts, firstSpans, endSpans);
    positions.resize(count);
    std::vector<std::uint32_t> unused1, unused2;
    decodeReached(starts, unused1, unused2, listing, [&](std::uint32_t made, std::uint32_t position, const auto&) {
        positions[nexts[made]] = position;
    });
    std::vector<std::uint32_t>().swap(nexts);
    // The data of the sectors a lookup finds, so that copies from a stream find what a file would give.
    std::int64_t reach = 0;
    for (const std::uint32_t position : positions) {
        reach = std::max<std::int64_t>(reach, std::int64_t{position} + sectorHeaderSize + decodeLe16(bytes + position + 14));
    }
    holds(std::min(reach, positionLimit));
    // readSector's lookups, by ID, sorted in place.
    byId.resize(count);
    for (std::uint32_t k = 0; k < count; ++k) byId[k] = k;
    if (count > 0) sortById(byId.data(), byId.data() + count, 24, [this](std::uint32_t span) { return idOf(span); });
    findBlockEnds();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (firstSpans[i] != none) walks.push_back({starts[i], firstSpans[i], endSpans[i] == none ? 0 : endSpans[i]});
    }
}

void D88Image::findBlockEnds() {
    levels = 0;
    std::size_t total = 0;
    for (std::size_t count = byId.size(); count > 1 && levels < maxLevels; ++levels) {
        count = (count + blockSize - 1) / blockSize;
        levelStarts[levels] = total;
        total += count;
    }
    levelStarts[levels] = total;
    std::vector<std::uint32_t>().swap(blockEnds);
    blockEnds.reserve(total);  // so that it never grows
    for (int level = 0; level < levels; ++level) {
        const std::size_t below = level == 0 ? byId.size() : levelStarts[level] - levelStarts[level - 1];
        for (std::size_t first = 0; first < below; first += blockSize) {
            std::uint32_t latest = 0;
            for (std::size_t i = first; i < std::min(below, first + blockSize); ++i) {
                latest = std::max(latest, level == 0 ? treeEnd(byId[i]) : blockEnds[levelStarts[level - 1] + i]);
            }
            blockEnds.push_back(latest);
        }
    }
}

std::uint32_t D88Image::lastHolding(std::size_t low, std::size_t high, std::uint32_t from) const {
    // The latest tree end in a block of a level; a block of level 0 is one entry.
    const auto latestEnd = [this](int level, std::size_t block) {
        return level == 0 ? treeEnd(byId[block]) : blockEnds[levelStarts[level - 1] + block];
    };
    // Backwards from high, a block at a time: up a level while a whole block of it ends where the
    // entries not yet looked at end; down while a block would reach before low. Then down into
    // the first block with a tree that holds from, its last part that does each time.
    int level = 0;
    std::size_t size = 1;  // entries a block of the level
    for (std::size_t next = high + 1; next > low;) {
        while (level < levels && next % (size * blockSize) == 0 && next >= low + size * blockSize) {
            ++level;
            size *= blockSize;
        }
        std::size_t block = next / size - 1;
        if (latestEnd(level, block) > from) {
            for (; level > 0; --level) {
                block = block * blockSize + blockSize - 1;
                while (latestEnd(level - 1, block) <= from) --block;
            }
            return byId[block];
        }
        next -= size;
        while (level > 0 && next < low + size) {
            --level;
            size /= blockSize;
        }
    }
    return none;
}

std::uint32_t D88Image::nearest(std::uint32_t id, std::uint32_t from) const {
    // The latest span of the ID at or before from, if its tree holds from; else the latest before
    // it whose tree does, the one it nests in.
    const auto after = std::partition_point(byId.begin(), byId.end(), [&](std::uint32_t span) {
        const std::uint32_t spanId = idOf(span);
        return spanId < id || (spanId == id && span <= from);
    });
    if (after == byId.begin() || idOf(after[-1]) != id) return none;
    if (from < treeEnd(after[-1])) return after[-1];
    const auto first = std::partition_point(byId.begin(), after, [&](std::uint32_t span) { return idOf(span) < id; });
    const auto low = static_cast<std::size_t>(first - byId.begin());
    const auto high = static_cast<std::size_t>(after - byId.begin()) - 1;
    return high == low ? none : lastHolding(low, high - 1, from);
}

bool D88Image::selectDisk(std::int32_t index) {
    if (!isOpen) return false;
    diskOffset = -1;
    media = -1;
    protect = 0;
    diskSize = 0;
    std::memset(nameBytes, 0, sizeof nameBytes);
    if (index < 0 || index >= numDisks) return false;

    const std::uint8_t* header = bytes + diskOffsets[index];
    diskOffset = static_cast<std::int32_t>(diskOffsets[index]);
    std::memcpy(trackTable, header + 32, sizeof trackTable);
    media = header[27];
    protect = header[26];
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

const D88Image::Walk* D88Image::trackWalk(std::int32_t track) const {
    const std::int64_t start = trackStart(track);
    if (start < 0) return nullptr;
    const auto walk = std::lower_bound(walks.begin(), walks.end(), start,
                                       [](const Walk& w, std::int64_t p) { return w.position < p; });
    return walk != walks.end() && walk->position == start ? &*walk : nullptr;
}

std::int32_t D88Image::copyData(std::uint32_t position, std::uint8_t* destination,
                                std::int32_t maxLength) const {
    const std::uint32_t wanted = maxLength > 0 ? static_cast<std::uint32_t>(maxLength) : 0;
    const std::uint32_t copied = std::min<std::uint32_t>(decodeLe16(bytes + position + 14), wanted);
    const std::size_t dataOffset = std::size_t{position} + sectorHeaderSize;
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
    const std::uint32_t found = nearest(packId(c, h, r, n), walk->first);
    if (found == none || found < walk->lowestMatch) return 0;
    return copyData(positions[found], destination, maxLength);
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
        const RunPosition next = nextInRun({track, c, h, r}, sectorRange);
        track = next.track;
        c = next.c;
        h = next.h;
        r = next.r;
    }
    return done;
}

template <typename Store>
void D88Image::visitTrack(std::int32_t track, Store store) const {
    // The bytes themselves, a header at a time: a listing may go on past a header of count 0,
    // where the kept headers end, and it stops where its caller's room does.
    const std::int64_t start = trackStart(track);
    if (start < 0) return;
    for (std::int64_t position = start, i = 1; position + sectorHeaderSize <= static_cast<std::int64_t>(length); ++i) {
        const std::uint8_t* at = bytes + position;
        const auto dataSize = static_cast<std::uint16_t>(decodeLe16(at + 14));
        if (!store(at, dataSize) || i == decodeLe16(at + 4)) return;
        position += sectorHeaderSize + dataSize;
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
    visitTrack(track, [&](const std::uint8_t* header, std::uint16_t) {
        if (listed >= maxCount) return false;
        destination[listed++] = decodeSectorHeader(header);
        return true;
    });
    return listed;
}

std::int32_t D88Image::listChain(std::uint64_t position, SectorInfo* destination, std::int32_t maxCount) const {
    std::int32_t listed = 0;
    for (; listed < maxCount && position + sectorHeaderSize <= length; ++listed) {
        destination[listed] = decodeSectorHeader(bytes + position);
        position += sectorHeaderSize + destination[listed].dataSize;
    }
    return listed;
}

}  // namespace d88
