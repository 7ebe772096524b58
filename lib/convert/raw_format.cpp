/*
 * Turns a bare dump of sectors into the disk model and back, and lists what the dump loses.
 * Reading needs a geometry, given or looked up by byte count; writing derives one from the disk
 * with rawGeometry. rawPieces and rawLosses both take that geometry through trackSlots and
 * firstOfEachR, so they agree on which track and sector fill each place. Sector data is
 * referenced, not copied, until writeRaw joins the pieces.
 */
#include "raw_format.h"

#include <algorithm>
#include <array>

namespace convert {

namespace {

struct Standard {
    std::uint64_t size;
    Geometry geometry;
};

// Each size is the product of its geometry, which readRaw checks: 80 x 2 x 9 x 512 = 737,280.
// rawGeometry finds a row by heads, sectors and sector size, so no two rows may share all three.
constexpr std::array<Standard, 6> standards{{
    {327'680, {40, 2, 16, 256}},
    {655'360, {80, 2, 8, 512}},
    {737'280, {80, 2, 9, 512}},
    {1'228'800, {80, 2, 15, 512}},
    {1'261'568, {77, 2, 8, 1024}},
    {1'474'560, {80, 2, 18, 512}},
}};

std::string bytesText(std::uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// The inverse of 128 << n: 512 gives 2, 16,384 gives 7, and 500 gives -1.
std::int32_t sizeCodeOf(std::int32_t size) {
    for (std::int32_t n = 0; n <= 7; ++n) {
        if (128 << n == size) return n;
    }
    return -1;
}

// How often each byte value is given: an N, an R.
using ByteCounts = std::array<std::int64_t, 256>;

// The value most often given, the smaller on a tie; fallback when none is.
std::int32_t mostCommon(const ByteCounts& counts, std::int32_t fallback) {
    std::int32_t best = fallback;
    std::int64_t bestCount = 0;
    for (std::int32_t value = 0; value < 256; ++value) {
        if (counts[static_cast<std::size_t>(value)] > bestCount) {
            best = value;
            bestCount = counts[static_cast<std::size_t>(value)];
        }
    }
    return best;
}

// Counts two heads a cylinder whatever the geometry, unlike the slots: cylinder 5, head 0 is track
// 10 here but slot 5 on one head.
std::int32_t trackIndex(const Track& track) { return track.cylinder * 2 + track.head; }

// The losses, one kind a slot, in the order they are reported.
enum Kind { missing, otherSizes, deletedMarks, statuses, duplicateIds, fmSectors, extraTracks, otherIds, order, kinds };
// Indexed by Kind, so the names must keep the order of the enum.
constexpr std::array<const char*, kinds> kindNames{"missing sectors", "other sizes", "deleted marks", "statuses",
                                                   "duplicate IDs", "FM tracks",     "extra tracks",  "other IDs",
                                                   "sector order"};

struct Tally {
    std::array<Loss, kinds> losses;

    void add(Kind kind, std::int32_t track, std::int64_t sectors = 1) {
        Loss& loss = losses[kind];
        loss.sectors += sectors;
        // Comparing with the last track alone drops only repeats in a row; rawLosses sorts and
        // removes the others.
        if (loss.tracks.empty() || loss.tracks.back() != track) loss.tracks.push_back(track);
    }
};

// The tracks of the disk by cylinder and head within the geometry; -1 for none.
std::vector<std::int32_t> trackSlots(const Disk& disk, const Geometry& geometry) {
    // The slots stand in the order the image is written, cylinder by cylinder and head by head
    // within each.
    std::vector<std::int32_t> slots(static_cast<std::size_t>(geometry.cylinders * geometry.heads), -1);
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const Track& track = disk.tracks[t];
        if (track.cylinder < 0 || track.cylinder >= geometry.cylinders || track.head < 0 || track.head >= geometry.heads) continue;
        std::int32_t& slot = slots[static_cast<std::size_t>(track.cylinder * geometry.heads + track.head)];
        // The first track at a place wins; a later one with sectors is reported as an extra track.
        if (slot < 0) slot = static_cast<std::int32_t>(t);
    }
    return slots;
}

// Of each R of the track, the place of its first sector; -1 for none.
std::array<std::int32_t, 256> firstOfEachR(const Track& track) {
    std::array<std::int32_t, 256> first;
    first.fill(-1);
    for (std::size_t s = 0; s < track.sectors.size(); ++s) {
        // R is a byte, so it always has an entry here.
        std::int32_t& place = first[track.sectors[s].r];
        if (place < 0) place = static_cast<std::int32_t>(s);
    }
    return first;
}

}  // namespace

Geometry standardGeometry(std::uint64_t size) {
    for (const Standard& standard : standards) {
        if (standard.size == size) return standard.geometry;
    }
    return {};
}

std::uint8_t mediaOfGeometry(const Geometry& geometry) {
    // 15 sectors of 512 make 7,680 bytes a side and give 0x20, while 9 of them make 4,608 and go
    // on to the cylinder count. The product is taken in 64 bits so that a large geometry cannot
    // overflow it.
    if (static_cast<std::int64_t>(geometry.sectors) * geometry.sectorSize > 7168) return 0x20;
    const bool wide = geometry.cylinders > 42;
    if (geometry.heads == 1) return wide ? 0x40 : 0x30;
    return wide ? 0x10 : 0x00;
}

bool readRaw(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason) {
    // The cylinder count alone tells whether a geometry was given; zero is also how
    // standardGeometry reports an unknown size.
    const bool given = options.geometry.cylinders != 0;
    const Geometry geometry = given ? options.geometry : standardGeometry(bytes.size());
    if (geometry.cylinders == 0) {
        reason = bytesText(bytes.size()) + " is no standard size of a raw image: give --geometry=C,H,S,SIZE";
        return false;
    }
    const std::int32_t n = sizeCodeOf(geometry.sectorSize);
    const std::uint64_t size = std::uint64_t(geometry.cylinders) * std::uint64_t(geometry.heads) *
                               std::uint64_t(geometry.sectors) * std::uint64_t(geometry.sectorSize);
    // The equality is what lets the loops below slice bytes without a bounds check of their own.
    // The sector size must also be 128 << N, as each sector's ID needs an N.
    if (n < 0 || size != bytes.size()) {
        reason = bytesText(bytes.size()) + " do not make " + std::to_string(geometry.cylinders) + " x " +
                 std::to_string(geometry.heads) + " x " + std::to_string(geometry.sectors) + " sectors of " +
                 std::to_string(geometry.sectorSize) + " bytes";
        return false;
    }
    Disk disk;
    // A negative media option means that none was given.
    disk.media = options.media >= 0 ? static_cast<std::uint8_t>(options.media) : mediaOfGeometry(geometry);
    disk.tracks.reserve(static_cast<std::size_t>(geometry.cylinders * geometry.heads));
    std::size_t at = 0;
    for (std::int32_t c = 0; c < geometry.cylinders; ++c) {
        for (std::int32_t h = 0; h < geometry.heads; ++h) {
            Track track{c, h, {}};
            track.sectors.reserve(static_cast<std::size_t>(geometry.sectors));
            for (std::int32_t r = 1; r <= geometry.sectors; ++r) {
                track.sectors.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(r),
                                         static_cast<std::uint8_t>(n), false, false, 0,
                                         bytes.subspan(at, static_cast<std::size_t>(geometry.sectorSize))});
                at += static_cast<std::size_t>(geometry.sectorSize);
            }
            disk.tracks.push_back(std::move(track));
        }
    }
    image.disks.push_back(std::move(disk));
    return true;
}

// Works in two passes, because the sectors a track ends at can be judged only once the common N is
// known.
Geometry rawGeometry(const Disk& disk) {
    ByteCounts sizeCodes{};
    std::int32_t lastCylinder = -1;
    bool otherHead = false;
    std::uint64_t dataBytes = 0;
    for (const Track& track : disk.tracks) {
        for (const Sector& sector : track.sectors) {
            ++sizeCodes[sector.n];
            dataBytes += sector.data.size();
        }
        if (!track.sectors.empty()) lastCylinder = std::max(lastCylinder, track.cylinder);
        otherHead = otherHead || track.head != 0;
    }
    const std::int32_t n = mostCommon(sizeCodes, 1);
    // The empty geometry makes rawPieces write nothing for the disk and rawLosses report each
    // track that has sectors as extra.
    if (lastCylinder < 0 || n > 7) return {};
    ByteCounts lastRecords{};
    for (const Track& track : disk.tracks) {
        std::uint8_t last = 0;
        for (const Sector& sector : track.sectors) {
            if (sector.n == n) last = std::max(last, sector.r);
        }
        // Tracks ending at 9, 9 and 10 give 9 sectors. A track with no sector of the common N, or
        // only R 0, has no say.
        if (last > 0) ++lastRecords[last];
    }
    Geometry geometry{lastCylinder + 1, (disk.media == 0x30 || disk.media == 0x40) && !otherHead ? 1 : 2,
                      mostCommon(lastRecords, 1), 128 << n};
    // At most a standard size, else twice the data the disk holds (and 64 KiB): so the image grows
    // with the disk's bytes, not with what a few headers claim.
    std::uint64_t limit = std::min<std::uint64_t>(maxRawSize, std::max<std::uint64_t>(std::uint64_t{64} << 10, 2 * dataBytes));
    // A known track shape takes the full standard cylinder count. A disk of 2 x 9 x 512 that stops
    // at cylinder 39 still makes 737,280 bytes, the rest zeros, and one with 82 cylinders loses
    // the last two.
    for (const Standard& standard : standards) {
        const Geometry& known = standard.geometry;
        if (known.heads == geometry.heads && known.sectors == geometry.sectors && known.sectorSize == geometry.sectorSize) {
            geometry.cylinders = known.cylinders;
            limit = standard.size;
            break;
        }
    }
    // Never zero, as heads and sectors are at least 1 and the sector size at least 128. With 2 x
    // 10 x 512 = 10,240 bytes a cylinder and the 65,536-byte limit, 6 cylinders remain, even if a
    // header claims cylinder 200.
    const std::uint64_t cylinderSize = std::uint64_t(geometry.heads) * std::uint64_t(geometry.sectors) * std::uint64_t(geometry.sectorSize);
    geometry.cylinders = static_cast<std::int32_t>(std::min<std::uint64_t>(std::uint64_t(geometry.cylinders), limit / cylinderSize));
    return geometry;
}

// A sector may count under several kinds, so the kinds do not add up to a number of sectors lost.
std::vector<Loss> rawLosses(const Disk& disk) {
    const Geometry geometry = rawGeometry(disk);
    Tally tally;
    for (std::size_t k = 0; k < kinds; ++k) tally.losses[k].kind = kindNames[k];
    const std::vector<std::int32_t> slots = trackSlots(disk, geometry);
    std::vector<bool> written(disk.tracks.size());
    for (std::int32_t c = 0; c < geometry.cylinders; ++c) {
        for (std::int32_t h = 0; h < geometry.heads; ++h) {
            const std::int32_t index = c * 2 + h;
            const std::int32_t slot = slots[static_cast<std::size_t>(c * geometry.heads + h)];
            // A place without a track misses all of its sectors at once.
            if (slot < 0) {
                tally.add(missing, index, geometry.sectors);
                continue;
            }
            written[static_cast<std::size_t>(slot)] = true;
            const Track& track = disk.tracks[static_cast<std::size_t>(slot)];
            const std::array<std::int32_t, 256> first = firstOfEachR(track);
            // The sector count comes from a byte R in rawGeometry, so r stays within the 256
            // entries.
            for (std::int32_t r = 1; r <= geometry.sectors; ++r) {
                if (first[static_cast<std::size_t>(r)] < 0) tally.add(missing, index);
            }
            // The rotation order of the sectors written (an interleave): a raw image holds R order.
            std::int32_t lastR = 0;
            std::int64_t written = 0;
            bool inOrder = true;
            for (std::size_t s = 0; s < track.sectors.size(); ++s) {
                const Sector& sector = track.sectors[s];
                // Only sectors that rawPieces writes count towards the order. With R 1, 3, 2 the 2
                // follows a 3, so all three are reported as out of order.
                if (first[sector.r] != static_cast<std::int32_t>(s) || sector.r < 1 || sector.r > geometry.sectors) continue;
                inOrder = inOrder && sector.r > lastR;
                lastR = sector.r;
                ++written;
            }
            if (!inOrder) tally.add(order, index, written);
            for (std::size_t s = 0; s < track.sectors.size(); ++s) {
                const Sector& sector = track.sectors[s];
                // A repeated R counts only as a duplicate here. A sector with another C or H is
                // still written by its R, so it counts as another ID and not as missing.
                if (first[sector.r] != static_cast<std::int32_t>(s)) {
                    tally.add(duplicateIds, index);
                } else if (sector.r < 1 || sector.r > geometry.sectors || sector.c != c || sector.h != h) {
                    tally.add(otherIds, index);
                }
                // Checked only for sectors that are written. The data's own length counts as well
                // as N, because short data is padded and long data cut. Testing N above 7 first
                // keeps the shift in range.
                if (sector.r >= 1 && sector.r <= geometry.sectors && first[sector.r] == static_cast<std::int32_t>(s) &&
                    (sector.n > 7 || 128 << sector.n != geometry.sectorSize ||
                     sector.data.size() != static_cast<std::size_t>(geometry.sectorSize))) {
                    tally.add(otherSizes, index);
                }
            }
        }
    }
    // What no slot chose: tracks outside the geometry and second tracks at a place. Those without
    // sectors lose nothing.
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const Track& track = disk.tracks[t];
        if (!written[t] && !track.sectors.empty()) tally.add(extraTracks, trackIndex(track), static_cast<std::int64_t>(track.sectors.size()));
    }
    // What no raw image records of any sector.
    for (const Track& track : disk.tracks) {
        // Covers every track, written or not.
        for (const Sector& sector : track.sectors) {
            if (sector.deleted) tally.add(deletedMarks, trackIndex(track));
            if (sector.status != 0) tally.add(statuses, trackIndex(track));
            if (sector.fm) tally.add(fmSectors, trackIndex(track));
        }
    }
    std::vector<Loss> losses;
    // The last loops add tracks in the disk's order, so the lists need sorting before repeats can
    // be removed. Kinds that counted nothing are dropped.
    for (Loss& loss : tally.losses) {
        if (loss.sectors == 0) continue;
        std::sort(loss.tracks.begin(), loss.tracks.end());
        loss.tracks.erase(std::unique(loss.tracks.begin(), loss.tracks.end()), loss.tracks.end());
        losses.push_back(std::move(loss));
    }
    return losses;
}

// The pieces point into the disks' data, so the disks must outlive any use of out.
void rawPieces(std::span<const Disk> disks, Pieces& out) {
    for (const Disk& disk : disks) {
        const Geometry geometry = rawGeometry(disk);
        const std::vector<std::int32_t> slots = trackSlots(disk, geometry);
        const std::size_t sectorSize = static_cast<std::size_t>(geometry.sectorSize);
        for (const std::int32_t slot : slots) {
            if (slot < 0) {
                out.addZeros(static_cast<std::size_t>(geometry.sectors) * sectorSize);
                continue;
            }
            const Track& track = disk.tracks[static_cast<std::size_t>(slot)];
            const std::array<std::int32_t, 256> first = firstOfEachR(track);
            for (std::int32_t r = 1; r <= geometry.sectors; ++r) {
                const std::int32_t place = first[static_cast<std::size_t>(r)];
                std::size_t kept = 0;
                // 256 bytes of data in a 512-byte slot keep 256 and get 256 zeros; with no such
                // sector, nothing is kept and all 512 are zeros.
                if (place >= 0) {
                    const std::span<const std::uint8_t> data = track.sectors[static_cast<std::size_t>(place)].data;
                    kept = std::min(data.size(), sectorSize);
                    out.add(data.first(kept));
                }
                out.addZeros(sectorSize - kept);
            }
        }
    }
}

void writeRaw(std::span<const Disk> disks, std::vector<std::uint8_t>& out) {
    Pieces pieces;
    rawPieces(disks, pieces);
    pieces.appendTo(out);
}

}  // namespace convert
