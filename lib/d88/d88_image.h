// Reader for D88 floppy-disk image files: the disk index and sector access.
// It only reads and never prints; failures show in the results alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d88 {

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

    // Reads the source to its end, once (up to positionLimit; a pipe too), and indexes it; false
    // when it cannot be read, with errno telling why (ENOMEM when it does not fit in memory).
    // Later calls see the bytes as they were read, whatever happens to the file afterwards. An
    // image that is open is closed first. The reader itself opens no file: the program does.
    bool open(ByteSource& source);
    // Indexes size bytes that the caller owns. They are not copied: they must stay alive and
    // unchanged until close(), the next open or the object's end.
    bool openBytes(const std::uint8_t* data, std::size_t size);
    bool close();

    std::int32_t diskCount() const { return numDisks; }
    // True when a whole disk header follows the last disk indexed: the image holds more than
    // maxDisks disks, and only the first maxDisks are read.
    bool holdsMoreDisks() const { return diskPastIndex; }
    bool selectDisk(std::int32_t index);
    const char* diskName() const { return reinterpret_cast<const char*>(nameBytes); }
    std::int32_t mediaType() const { return media; }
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

private:
    // One sector header found by a track's walk.
    struct Header {
        std::uint32_t id;          // C, H, R, N: the header's first four bytes, little-endian
        std::uint32_t count;       // the sector count it records
        std::uint32_t dataOffset;  // where its data starts in the image
        std::uint16_t dataSize;
    };
    // What one walk from a track's first header found: its headers lie in keptHeaders, and for
    // each ID of the ones readSector may match, the first index, in keptFirsts. A walk depends on
    // nothing but the image and where it starts, so it is made once for each start and kept.
    struct TrackWalk {
        std::uint32_t start;             // the image position of its first header
        std::uint32_t headers = 0;       // where its headers begin in keptHeaders
        std::uint32_t headerCount = 0;   // in recorded order, as listSectorIds walks them
        std::uint32_t searchable = 0;    // how many of its headers readSector may match
        std::uint32_t firsts = 0;        // where its id << 32 | index entries begin in keptFirsts,
        bool sorted = false;             // one for each searchable header, made at the first lookup
        bool kept = true;                // false: too long to keep, walked again at each call
    };
    // The headers kept for all walks together: past this, a walk is made again at each call,
    // so that memory stays bounded on any image.
    static constexpr std::size_t maxKeptHeaders = std::size_t{1} << 22;
    static constexpr std::int32_t notWalked = -1;

    void reset();
    void index();
    // The image position where the track's first header lies, or -1 when a track check fails.
    std::int64_t trackStart(std::int32_t track) const;
    // The walk of the track, made or found; nullptr when a track check fails.
    TrackWalk* trackWalk(std::int32_t track);
    TrackWalk walkFrom(std::int64_t start);
    // The walk's header index for the ID, or -1: the first header readSector may match.
    std::int64_t findFirst(TrackWalk& walk, std::uint32_t id);
    // Visits the headers from start in recorded order until visit returns false, a header cannot
    // be read whole, or a header's sector count equals its position.
    template <typename Visit>
    void walkHeaders(std::int64_t start, Visit visit) const;
    // Visits the track's headers, as kept or walked again, until store returns false.
    template <typename Store>
    void visitTrack(std::int32_t track, Store store);
    std::int32_t copyData(const Header& header, std::uint8_t* destination, std::int32_t maxLength) const;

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
    std::uint8_t nameBytes[17] = {};
    std::vector<TrackWalk> walks;                   // in the order made
    std::vector<std::uint64_t> walksByStart;        // start << 32 | index into walks, sorted
    std::vector<Header> keptHeaders;
    std::vector<std::uint64_t> keptFirsts;
    std::int32_t currentWalks[trackCount] = {};     // index into walks for each track, or notWalked
};

}  // namespace d88
