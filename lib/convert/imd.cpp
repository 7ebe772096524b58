/*
 * Reads an IMD image into the disk model, writes a disk out as one, and lists what that writing
 * loses. Reading walks the track records with a bounds-checked cursor. Compressed sectors are
 * first noted as pending fills and get their data only after the last track, once the size of the
 * shared fill store is known. The writer and the loss list must agree on which tracks are kept, so
 * a change to the tests in one has to be matched in the other.
 */
#include "imd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "recorded_losses.h"
#include "track_encoding.h"

namespace convert {
namespace {

constexpr std::string_view kHeader = "IMD 1.18: 01/01/1980 00:00:00\r\n";
constexpr std::uint8_t kCommentEnd = 0x1A;
// Flags in the head byte of a track header: a C or an H for each sector follows the R map. The
// writer sets one only when some sector differs from its track.
constexpr std::uint8_t kCylinderMap = 0x80, kHeadMap = 0x40;
constexpr std::uint8_t kSizeTable = 0xFF;  // a 16-bit size per sector follows the maps
constexpr std::size_t kMaxSectors = 255;
constexpr std::uint8_t kMaxSizeCode = 6;

bool highDensity(std::uint8_t media) { return media >> 4 == 2; }

// The cylinder has to fit one header byte, and firstAtPlace uses both numbers as an index.
bool inRange(const Track& t) { return t.cylinder >= 0 && t.cylinder <= 255 && t.head >= 0 && t.head <= 1; }

// A track IMD writes whole: in range, of a size code it can state.
bool writable(const Track& t) { return inRange(t) && !t.sectors.empty() && t.sectors.front().n <= kMaxSizeCode; }

// The status reading the IMD back gives (an ID CRC error is not recorded).
std::uint8_t imdStatus(const Sector& s) {
    // The order matters: a missing data field outranks a data CRC error, which outranks the
    // deleted mark, just as readTrack assigns them.
    if (!hasDataField(s)) return 0xF0;
    if (s.status == 0xB0) return 0xB0;
    return s.deleted ? 0x10 : 0x00;
}

// A 0x1A would end the comment early, and CR, LF or NUL would end the name in readImd. The length
// 4 is spelled out because the literal's NUL would otherwise end the set at three characters.
bool nameFits(const std::string& name) {
    return name.find_first_of(std::string_view("\x1A\r\n\0", 4)) == std::string::npos;
}

// Whether each track is the first at its place (IMD holds one track a place); false for others.
std::vector<bool> firstAtPlace(const Disk& disk) {
    std::vector<bool> seen(256 * 2), first;
    for (const Track& t : disk.tracks) {
        // inRange comes first so that the index stays within the 512 places: cylinder 255, head 1
        // is 511.
        bool ok = inRange(t) && !seen[static_cast<std::size_t>(t.cylinder * 2 + t.head)];
        if (ok) seen[static_cast<std::size_t>(t.cylinder * 2 + t.head)] = true;
        first.push_back(ok);
    }
    return first;
}

// Foretells the media byte readImd would work out from the written file. Media 0x21 with a
// writable track comes back as 0x20, which imdLosses reports as a changed media byte.
std::uint8_t writtenMedia(const Disk& disk) {
    int cylinders = 0;
    bool any = false;
    for (const Track& t : disk.tracks)
        if (writable(t)) cylinders = std::max(cylinders, t.cylinder + 1), any = true;
    return mediaFromRecording(any && highDensity(disk.media), cylinders, 2);
}

// Needs a track that writable accepts: front() and the shift by first.n rely on it. The first
// sector's density and size code stand for the whole track.
void writeTrack(const Track& t, std::uint8_t media, std::vector<std::uint8_t>& out) {
    const Sector& first = t.sectors.front();
    // The sector count takes one header byte, so sectors past 255 are dropped.
    std::span<const Sector> sectors(t.sectors.data(), std::min(t.sectors.size(), kMaxSectors));
    bool cylinderMap = std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) { return s.c != t.cylinder; });
    bool headMap = std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) { return s.h != t.head; });
    // FM gives 0 or 2 and MFM 3 or 5, the lower of each pair at high density. An MFM track on 0x10
    // media gets 5.
    std::uint8_t mode = first.fm ? (highDensity(media) ? 0 : 2) : (highDensity(media) ? 3 : 5);
    out.push_back(mode);
    out.push_back(static_cast<std::uint8_t>(t.cylinder));
    out.push_back(static_cast<std::uint8_t>(t.head | (cylinderMap ? kCylinderMap : 0) | (headMap ? kHeadMap : 0)));
    out.push_back(static_cast<std::uint8_t>(sectors.size()));
    out.push_back(first.n);
    for (const Sector& s : sectors) out.push_back(s.r);
    // The maps go out in the order readTrack takes them: R, then C, then H.
    if (cylinderMap)
        for (const Sector& s : sectors) out.push_back(s.c);
    if (headMap)
        for (const Sector& s : sectors) out.push_back(s.h);
    const std::size_t length = std::size_t{128} << first.n;
    for (const Sector& s : sectors) {
        // Type 0 stands alone, with no data bytes after it.
        if (!hasDataField(s)) {
            out.push_back(0);
            continue;
        }
        // Data cut or zero-padded to the track's size.
        std::span<const std::uint8_t> data = s.data.first(std::min(length, s.data.size()));
        // Short data is not compressed even when uniform, since its zero padding may differ from
        // it. The size test also keeps data[0] off an empty span, as length is at least 128.
        bool same = data.size() == length && std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
        // A uniform, deleted sector with a data CRC error gets 1 + 1 + 2 + 4 = 8, the highest type
        // readTrack accepts.
        out.push_back(static_cast<std::uint8_t>(1 + (same ? 1 : 0) + (s.deleted ? 2 : 0) + (s.status == 0xB0 ? 4 : 0)));
        if (same) {
            out.push_back(data[0]);
        } else {
            out.insert(out.end(), data.begin(), data.end());
            out.insert(out.end(), length - data.size(), 0);
        }
    }
}

// A reader over the bytes that refuses to step past their end.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    bool take(std::size_t n, std::span<const std::uint8_t>& part) {
        // Comparing with what is left, rather than adding n to pos, cannot overflow. On failure
        // neither pos nor part changes.
        if (bytes.size() - pos < n) return false;
        part = bytes.subspan(pos, n);
        pos += n;
        return true;
    }
};

// A compressed sector's fill, set once every fill byte's longest run is known.
struct PendingFill {
    // Indexes rather than pointers, because both vectors still grow while fills are being
    // collected.
    std::size_t track, sector;
    std::uint8_t value;
    std::size_t length;
};

// The smallest code whose size holds the given one, at most 7: 256 gives 1 and 300 gives 2 (512
// bytes).
std::uint8_t sizeCodeFor(std::size_t size) {
    std::uint8_t n = 0;
    while (n < 7 && (std::size_t{128} << n) < size) ++n;
    return n;
}

// Reads one track record and appends it to disk.tracks. On failure the cursor may already have
// moved into the record, so the caller gives up on the whole image.
bool readTrack(Cursor& in, Disk& disk, std::vector<PendingFill>& fills, std::string& reason) {
    const std::size_t at = in.pos;
    std::span<const std::uint8_t> head, map, cylinders, heads, sizes;
    if (!in.take(5, head)) return reason = "a track header is cut short at byte " + std::to_string(at), false;
    const std::uint8_t mode = head[0], count = head[3], sizeCode = head[4];
    if (mode > 5) return reason = "the track at byte " + std::to_string(at) + " has an unknown mode", false;
    // With the two map flags masked off, what remains must be a plain head number.
    if ((head[2] & 0x3F) > 1) return reason = "the track at byte " + std::to_string(at) + " has a head other than 0 and 1", false;
    if (sizeCode > kMaxSizeCode && sizeCode != kSizeTable)
        return reason = "the track at byte " + std::to_string(at) + " has an unknown size code", false;
    // A map that is not there leaves its span empty, which is how the loop below knows to fall
    // back on the header's values.
    bool ok = in.take(count, map) && (!(head[2] & kCylinderMap) || in.take(count, cylinders)) &&
              (!(head[2] & kHeadMap) || in.take(count, heads)) && (sizeCode != kSizeTable || in.take(2u * count, sizes));
    if (!ok) return reason = "the track at byte " + std::to_string(at) + " is cut short", false;

    Track track;
    track.cylinder = head[1];
    track.head = head[2] & 1;
    for (std::uint8_t i = 0; i < count; ++i) {
        Sector s;
        s.c = cylinders.empty() ? head[1] : cylinders[i];
        s.h = heads.empty() ? static_cast<std::uint8_t>(track.head) : heads[i];
        s.r = map[i];
        // Table sizes are stored low byte first: 0x00, 0x02 is 512.
        std::size_t length = sizes.empty() ? std::size_t{128} << sizeCode : std::size_t{sizes[2 * i]} | sizes[2 * i + 1] << 8;
        s.n = sizes.empty() ? sizeCode : sizeCodeFor(length);
        s.fm = mode <= 2;
        std::span<const std::uint8_t> type, data;
        if (!in.take(1, type)) return reason = "the track at byte " + std::to_string(at) + " is cut short", false;
        if (type[0] > 8) return reason = "a sector of the track at byte " + std::to_string(at) + " has an unknown type", false;
        if (type[0] == 0) {
            s.status = 0xF0;
        } else {
            // The type less one is three bits: 1 for a single fill byte, 2 for deleted, 4 for a
            // data CRC error. Type 4 gives 3, a deleted sector stored as one byte.
            const unsigned kind = type[0] - 1u;
            s.deleted = (kind & 2) != 0;
            s.status = (kind & 4) ? 0xB0 : s.deleted ? 0x10 : 0x00;
            if (!in.take((kind & 1) ? 1 : length, data))
                return reason = "the track at byte " + std::to_string(at) + " is cut short", false;
            // Neither the track nor the sector has been appended yet, so the current sizes are the
            // indexes they will get. Uncompressed data points straight into the input, which must
            // outlive the image.
            if (kind & 1)
                fills.push_back({disk.tracks.size(), track.sectors.size(), data[0], length});
            else
                s.data = data;
        }
        track.sectors.push_back(s);
    }
    // A repeated place is refused even if this record has no sectors, but a track without sectors
    // is not kept and so cannot clash with a later one.
    for (const Track& t : disk.tracks)
        if (t.cylinder == track.cylinder && t.head == track.head)
            return reason = "two tracks at cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head), false;
    if (count > 0) disk.tracks.push_back(std::move(track));  // the model leaves unformatted tracks out
    return true;
}

}  // namespace

bool readImd(std::span<const std::uint8_t> bytes, const ReadOptions&, Image& image, std::string& reason) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "IMD ", 4) != 0)
        return reason = "not an IMD image (it does not begin with \"IMD \")", false;
    auto end = std::find(bytes.begin(), bytes.end(), kCommentEnd);
    if (end == bytes.end()) return reason = "the IMD comment has no end (0x1A)", false;
    // The name is the comment's second line, up to 16 bytes. With no line break before the 0x1A it
    // stays empty.
    auto lineEnd = std::find(bytes.begin(), end, '\n');
    auto comment = lineEnd == end ? end : lineEnd + 1;
    Disk disk;
    auto nameEnd = std::find_if(comment, end, [](std::uint8_t b) { return b == '\r' || b == '\n' || b == 0; });
    disk.name.assign(comment, comment + std::min<std::ptrdiff_t>(nameEnd - comment, 16));

    Cursor in{bytes, static_cast<std::size_t>(end - bytes.begin()) + 1};
    std::vector<PendingFill> fills;
    bool highRate = false;
    while (in.pos < bytes.size()) {
        // Peeks at the mode byte before readTrack consumes it. One track of mode 0 or 3 makes the
        // whole disk high density.
        highRate = highRate || bytes[in.pos] == 0 || bytes[in.pos] == 3;
        if (!readTrack(in, disk, fills, reason)) return false;
    }
    // One run a fill byte, as long as its longest sector; every compressed sector points into it.
    std::array<std::size_t, 256> longest{}, start{};
    // Fills of one value share a run: 512 and 1024 bytes of 0xE5 need only 1024 in the store.
    for (const PendingFill& f : fills) longest[f.value] = std::max(longest[f.value], f.length);
    std::size_t total = image.store.size();
    for (std::size_t v = 0; v < 256; ++v) start[v] = total, total += longest[v];
    image.store.reserve(total);
    for (std::size_t v = 0; v < 256; ++v) image.store.insert(image.store.end(), longest[v], static_cast<std::uint8_t>(v));
    // The spans are taken only after the last insert, since growth could move the bytes under
    // them, and before the sort, since fills name tracks by index.
    for (const PendingFill& f : fills)
        disk.tracks[f.track].sectors[f.sector].data = std::span(image.store).subspan(start[f.value], f.length);

    std::stable_sort(disk.tracks.begin(), disk.tracks.end(), [](const Track& a, const Track& b) {
        return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
    });
    // The sort has put the highest cylinder last.
    int cylinders = disk.tracks.empty() ? 0 : disk.tracks.back().cylinder + 1;
    disk.media = mediaFromRecording(highRate, cylinders, 2);
    image.disks.push_back(std::move(disk));
    return true;
}

// Follows the choices of writeImd: a track it leaves out counts once with all its sectors, and
// only written tracks are examined sector by sector.
std::vector<Loss> imdLosses(const Disk& disk) {
    LossList list;
    std::vector<bool> first = firstAtPlace(disk);
    for (std::size_t i = 0; i < disk.tracks.size(); ++i) {
        const Track& t = disk.tracks[i];
        const auto count = static_cast<std::int64_t>(t.sectors.size());
        if (!inRange(t)) {
            list.add(LossKind::tracksOutOfRange, &t, count);
            continue;
        }
        if (!first[i]) {
            list.add(LossKind::duplicateTracks, &t, count);
            continue;
        }
        if (t.sectors.empty()) continue;
        const Sector& first = t.sectors.front();
        if (first.n > kMaxSizeCode) {
            list.add(LossKind::sizeCodesAbove6, &t, count);
            continue;
        }
        if (t.sectors.size() > kMaxSectors) list.add(LossKind::sectorsPast255, &t, count - 255);
        for (std::size_t i = 0; i < std::min(t.sectors.size(), kMaxSectors); ++i) {
            const Sector& s = t.sectors[i];
            if (s.fm != first.fm) list.add(LossKind::mixedDensities, &t, 1);
            if (s.n != first.n) list.add(LossKind::mixedSizes, &t, 1);
            // The cap at 7 keeps the shift defined for any size code; larger codes are compared
            // with 16,384 bytes.
            if (!s.data.empty() && s.data.size() != std::size_t{128} << std::min<std::uint8_t>(s.n, 7))
                list.add(LossKind::otherDataSizes, &t, 1);
            if (s.status == 0xA0)
                list.add(LossKind::idCrcErrors, &t, 1);
            else if (s.status != imdStatus(s))
                list.add(LossKind::statuses, &t, 1);
            if (s.deleted && !hasDataField(s)) list.add(LossKind::deletedMarksWithoutData, &t, 1);
            if (s.status == 0xF0 && !s.data.empty()) list.add(LossKind::dataWithoutDataMark, &t, 1);
        }
    }
    // Losses of the disk as a whole name no track and count no sectors.
    if (!nameFits(disk.name)) list.add(LossKind::diskNames, nullptr, 0);
    if (disk.writeProtected) list.add(LossKind::writeProtection, nullptr, 0);
    if (writtenMedia(disk) != disk.media) list.add(LossKind::mediaBytes, nullptr, 0);
    return list.done();
}

void writeImd(std::span<const Disk> disks, std::vector<std::uint8_t>& out) {
    if (disks.empty()) return;
    const Disk& disk = disks.front();
    out.insert(out.end(), kHeader.begin(), kHeader.end());
    // A name that does not fit is left out whole, not cut.
    if (nameFits(disk.name)) out.insert(out.end(), disk.name.begin(), disk.name.end());
    out.push_back(kCommentEnd);
    std::vector<bool> first = firstAtPlace(disk);
    for (std::size_t i = 0; i < disk.tracks.size(); ++i)
        if (first[i] && writable(disk.tracks[i])) writeTrack(disk.tracks[i], disk.media, out);
}

}  // namespace convert
