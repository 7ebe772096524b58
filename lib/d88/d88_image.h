// Reader for D88 floppy-disk image files: the disk index and sector access.
// It only reads and never prints; failures show in the results alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d88 {

std::uint32_t decodeLe16(const std::uint8_t* bytes);
std::uint32_t decodeLe32(const std::uint8_t* bytes);

// One sector as its header records it: the ID, the number of data bytes that follow, and what
// the dump recorded of it (the track's sector count, the density byte, the deleted-data byte and
// the status of the read), as stored.
struct SectorInfo {
    std::uint8_t c, h, r, n;
    std::uint16_t dataSize;
    std::uint16_t count;
    std::uint8_t density, deleted, status;
};

// The 16 bytes of a sector header, decoded.
SectorInfo decodeSectorHeader(const std::uint8_t* header);

struct SectorRange {
    std::int32_t first;
    std::int32_t last;
};

// A place in a run of readSectors: the track index and the ID's C, H, R.
struct RunPosition {
    std::int32_t track, c, h, r;
};

// The sector a run reads after the one at: the next record of the range, else the range's first
// record on the next track, head 0 becoming head 1 and head 1 head 0 of the next cylinder.
RunPosition nextInRun(RunPosition at, SectorRange range);

// Where an image's bytes come from, in order: a file, a pipe. The reader asks for what it keeps.
class ByteSource {
public:
    // Up to count bytes that follow those read before: the count delivered, 0 at the end, -1 when
    // reading failed (errno tells why).
    virtual std::int64_t read(std::uint8_t* bytes, std::size_t count) = 0;
    // How many bytes there are in all, when that is known before reading (a file); else -1.
    virtual std::int64_t size() const = 0;

protected:
    ~ByteSource() = default;
};

class D88Image {
public:
    static constexpr int maxDisks = 64;
    static constexpr int trackCount = 164;
    static constexpr int diskHeaderSize = 0x2B0;
    static constexpr int sectorHeaderSize = 16;
    // Only the first 2^31 bytes of an image are read, on every platform: a position at or past
    // this limit reads as past the end of the file.
    static constexpr std::int64_t positionLimit = std::int64_t{1} << 31;

    D88Image();
    ~D88Image();
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // Both opens index the disks and decode, once, every sector header that a readSector walk
    // of a track can reach (up to a header of count 0); every later lookup is answered from what
    // was decoded, so that an open and each lookup take time and memory at most linear in the
    // image's size, whatever its track tables point at. A listing reads the headers from the
    // bytes, as far as its room goes.
    // From a source: reads a file whole, once (up to positionLimit), and a pipe or a device only
    // as far as its disk headers and the sectors of their tracks reach; false when it cannot be
    // read, with errno telling why (ENOMEM when it does not fit in memory). Later calls see the
    // bytes as they were read, whatever happens to the file afterwards. An image that is open is
    // closed first. The reader itself opens no file: the program does.
    bool open(ByteSource& source);
    // Indexes size bytes that the caller owns. They are not copied: they must stay alive and
    // unchanged until close(), the next open or the object's end. False, with errno ENOMEM, only
    // when what is decoded does not fit in memory.
    bool openBytes(const std::uint8_t* data, std::size_t size);
    bool close();

    std::int32_t diskCount() const { return numDisks; }
    // True when a whole disk header follows the last disk indexed: the image holds more than
    // maxDisks disks, and only the first maxDisks are read.
    bool holdsMoreDisks() const { return diskPastIndex; }
    bool selectDisk(std::int32_t index);
    const char* diskName() const { return reinterpret_cast<const char*>(nameBytes); }
    std::int32_t mediaType() const { return media; }
    // The current disk's write-protect byte, as stored.
    std::uint8_t protectByte() const { return protect; }
    // The current disk's size as its header states it; 0 after a selectDisk that failed.
    std::uint32_t currentDiskSize() const { return diskSize; }
    void setSectorRange(std::int32_t first, std::int32_t last) { sectorRange = {first, last}; }
    // The bytes indexed: the file's size, up to positionLimit.
    std::size_t imageSize() const { return length; }
    // The current disk's track table entry, as stored: 0 for none, else where the track's first
    // header lies from the disk's start.
    std::uint32_t trackOffset(std::int32_t track) const {
        return track >= 0 && track < trackCount ? decodeLe32(trackTable + 4 * track) : 0;
    }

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
    // The headers of the chain from an image position on, whatever their counts, as far as the
    // image holds whole ones: at most maxCount, and the number stored.
    std::int32_t listChain(std::uint64_t position, SectorInfo* destination, std::int32_t maxCount) const;

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    // A span: headers in a row on one chain with one ID, decoded once at open: a lookup of that
    // ID finds the first of them. A header's data leads to the next header, always further on in
    // the image, so the headers form chains, which tracks may share or enter part-way. Only the
    // headers that some readSector walk reaches are kept, and a span begins wherever a walk
    // begins and chains meet. Spans are numbered in preorder of these chains seen as trees whose
    // roots are their last spans: a walk runs from its first span through lower and lower numbers.
    // A span is known by the position of its first header alone (positions): its ID and data are
    // read from the image.
    // One track's readSector walk, as span numbers: its first span, and the lowest that it may
    // match, the span of the header whose count equals its position (0 when the walk goes on to
    // the end of the kept chain, where a header of count 0 or the end of the image stops it).
    struct Walk {
        std::uint32_t position;  // of its first header in the image
        std::uint32_t first;
        std::uint32_t lowestMatch;
    };
    // A span's tree, in preorder, is the numbers from its own up to its tree's end. The spans of a
    // stretch of chain between places where chains meet or begin share that end, so it is kept once
    // a stretch: the stretches are at most three a track start, whatever the image holds.
    struct TreeEnd {
        std::uint32_t first;  // span number where the stretch begins
        std::uint32_t end;
    };
    // The trees of one ID's spans nest, so the nearest span of an ID on a walk is the last of them
    // in number order, up to the walk's first, whose tree still holds that first. blockEnds finds
    // it without a scan of the ones whose trees ended: level 1 holds the latest tree end of each
    // block of blockSize entries of byId, each level above the latest of each blockSize below.
    // A lookup looks at fewer than 2 x blockSize blocks a level, and those levels are at most
    // maxLevels, whatever the image holds.
    static constexpr std::size_t blockSize = 16;
    static constexpr int maxLevels = 8;  // 16^8 entries: more than span numbers reach
    // Room, in bytes a span: positions 4, byId 4 and the block ends, one of 4 bytes for every 16
    // entries of the level below, under 4 / 15: so under 8.3 bytes a span, however the spans of
    // an ID nest; the tables by track start (walks, treeEnds) aside. While open builds them, each
    // temporary freed before the next: 4 while the spans are linked (they are counted first, so
    // that nothing grows), 8 while they are numbered (links, tree sizes), 8 while they are placed
    // (numbers, positions), 8 while byId is sorted (in place), then the block ends. So the index
    // never takes more than the first header a span stands for, and under 8.3 of the 144 bytes a
    // header of 128 data bytes takes.

    void reset();
    // Reads a stream on until end bytes are held, at least readAhead bytes at a time; false when
    // it ends before. Everything the reader looks at is asked for first, so that a pipe is read
    // only as far as the disk headers and the chains of their tracks reach.
    bool holds(std::int64_t end, std::size_t readAhead = 0);
    void index();
    void decodeHeaders();
    // The image positions where the tracks of all disks start, sorted, each once.
    std::vector<std::uint32_t> trackStarts() const;
    // Decodes, in the order of the image, every header that a readSector walk from the starts
    // reaches, into spans; gives the span of each start's first header, and the span where its
    // count ends each walk (none when no count does).
    // onSpan(made, position, froms) is told of each span as it is made: the spans made before it,
    // the position of its first header and the spans whose last headers lead to it. Returns the
    // number of spans. Fronts past every readSector walk go on, for listings, while listing.
    template <typename OnSpan>
    std::size_t decodeReached(const std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& firstSpans,
                              std::vector<std::uint32_t>& endSpans, bool listing,
                              const OnSpan& onSpan);
    // Numbers the spans in preorder, given the span each one's last header leads to (none at a
    // chain's end), in the order made: that becomes each one's number, and the spans given move
    // along. Makes treeEnds.
    void numberInPreorder(std::vector<std::uint32_t>& nexts, std::vector<std::uint32_t>& firstSpans,
                          std::vector<std::uint32_t>& endSpans);
    // Makes blockEnds from byId.
    void findBlockEnds();
    // The index in treeEnds of the span's stretch, and its tree's end.
    std::size_t stretchOf(std::uint32_t span) const;
    std::uint32_t treeEnd(std::uint32_t span) const { return treeEnds[stretchOf(span)].end; }
    std::uint32_t idOf(std::uint32_t span) const;  // read from the image
    // The first span with the ID on the walk from span from, or none.
    std::uint32_t nearest(std::uint32_t id, std::uint32_t from) const;
    // The last of byId[low] to byId[high] whose tree holds span from, or none.
    std::uint32_t lastHolding(std::size_t low, std::size_t high, std::uint32_t from) const;
    // Where the track's first header lies in the image, or -1 when a track check fails.
    std::int64_t trackStart(std::int32_t track) const;
    // The track's readSector walk, or nullptr when a track check fails or its first header is not kept.
    const Walk* trackWalk(std::int32_t track) const;
    // Visits the track's headers in recorded order until store returns false or the listing ends.
    template <typename Store>
    void visitTrack(std::int32_t track, Store store) const;
    std::int32_t copyData(std::uint32_t position, std::uint8_t* destination, std::int32_t maxLength) const;

    std::vector<std::uint8_t> ownedBytes;  // the file's bytes, when open(path) read them
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;  // at most positionLimit
    bool isOpen = false;
    std::int32_t numDisks = 0;
    bool diskPastIndex = false;
    SectorRange sectorRange{1, 16};
    std::uint32_t diskOffsets[maxDisks] = {};
    std::uint32_t diskSize = 0;
    std::int32_t diskOffset = 0;
    std::uint8_t trackTable[4 * trackCount] = {};  // the current disk's track offsets, as stored
    std::int32_t media = -1;
    std::uint8_t protect = 0;
    std::uint8_t nameBytes[17] = {};
    ByteSource* stream = nullptr;  // while open reads a pipe or a device
    int streamError = 0;          // errno of a read of that stream that failed
    std::vector<std::uint32_t> positions;  // of each span's first header, by number
    std::vector<TreeEnd> treeEnds;  // by first
    std::vector<Walk> walks;      // of every track of every disk, by position
    // For readSector's lookups: the span numbers by ID (the ID bytes, little-endian), in number
    // order where equal; and the latest tree end of each block of them, level by level.
    std::vector<std::uint32_t> byId;
    std::vector<std::uint32_t> blockEnds;
    std::size_t levelStarts[maxLevels + 1] = {};  // where level l + 1 begins in blockEnds
    int levels = 0;
};

}  // namespace d88
