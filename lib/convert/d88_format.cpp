/*
 * Turns the bytes of a D88 image into Disk values and Disk values back into D88 bytes. Reading
 * goes through the shared inspection code, and the sectors it yields are views into the caller's
 * bytes, so those bytes must outlive the Image. Writing passes a disk on unchanged when it still
 * has its original bytes and otherwise builds headers from its fields. The writer and the loss
 * report take their track places from the same function, so a track the writer drops for want of a
 * table entry is one the report counts.
 */
#include "d88_format.h"

#include <algorithm>

#include "d88_image.h"
#include "info.h"
#include "text_output.h"

namespace convert {

namespace {

constexpr std::int32_t tableEntries = d88::D88Image::trackCount;

// Single-sided media whose tracks are all on head 0 are indexed by cylinder, as MAME and
// SAMdisk read them; every other disk by C x 2 + H.
bool placedByCylinder(const Disk& disk) {
    if (disk.media != 0x30 && disk.media != 0x40) return false;
    return std::all_of(disk.tracks.begin(), disk.tracks.end(), [](const Track& track) { return track.head == 0; });
}

// The table entry of each track, or -1 for one that no entry holds.
std::vector<std::int32_t> tablePlaces(const Disk& disk) {
    const bool byCylinder = placedByCylinder(disk);
    // The first track to claim an entry keeps it; a later one with the same place gets -1. The
    // result runs parallel to disk.tracks, so callers index both with the same number.
    std::vector<bool> taken(tableEntries);
    std::vector<std::int32_t> places;
    places.reserve(disk.tracks.size());
    for (const Track& track : disk.tracks) {
        std::int32_t place = -1;
        if (track.head == 0 || track.head == 1) {
            // Cylinder 5, head 1 gives entry 11, while a disk placed by cylinder puts cylinder 5
            // at entry 5. The sum is made in 64 bits so that doubling a huge cylinder number
            // cannot overflow before the range test.
            const std::int64_t at = byCylinder ? std::int64_t{track.cylinder} : std::int64_t{track.cylinder} * 2 + track.head;
            if (track.cylinder >= 0 && at < tableEntries && !taken[static_cast<std::size_t>(at)]) {
                place = static_cast<std::int32_t>(at);
                taken[static_cast<std::size_t>(at)] = true;
            }
        }
        places.push_back(place);
    }
    return places;
}

void putLe16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* at, std::uint32_t value) {
    // The cast in putLe16 drops the upper half: 0x00012345 is stored as 45 23, then 01 00.
    putLe16(at, value);
    putLe16(at + 2, value >> 16);
}

// A disk from its fields: its header and sector headers in the store, its data as it is stored.
void fieldPieces(const Disk& disk, Pieces& out) {
    // This pointer is used until the last line of the function while addOwn keeps extending the
    // store. The store must therefore have its full capacity beforehand, which d88Pieces reserves;
    // a reallocation would leave the pointer dangling.
    std::uint8_t* header = out.addOwn(d88::D88Image::diskHeaderSize);
    std::copy_n(disk.name.begin(), std::min<std::size_t>(disk.name.size(), 16), header);
    header[0x1A] = disk.writeProtected ? 0x10 : 0x00;
    header[0x1B] = disk.media;
    // Bytes laid out so far, counted from the disk's start, which makes it the offset of whatever
    // comes next.
    std::size_t size = d88::D88Image::diskHeaderSize;
    const std::vector<std::int32_t> places = tablePlaces(disk);
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const Track& track = disk.tracks[t];
        if (places[t] < 0 || track.sectors.empty()) continue;
        // The offset of the track's first sector header. Entry 11 lies at 0x20 + 44 = 0x4C; the
        // entries of skipped tracks are not written.
        putLe32(header + 0x20 + 4 * static_cast<std::size_t>(places[t]), static_cast<std::uint32_t>(size));
        for (const Sector& sector : track.sectors) {
            // The header's length field has 16 bits, so longer data is cut to 65535 bytes and the
            // field still matches what follows it.
            const std::size_t dataSize = std::min<std::size_t>(sector.data.size(), 0xFFFF);
            std::uint8_t* at = out.addOwn(d88::D88Image::sectorHeaderSize);
            at[0] = sector.c;
            at[1] = sector.h;
            at[2] = sector.r;
            at[3] = sector.n;
            // Each sector header repeats the sector count of its whole track.
            putLe16(at + 4, static_cast<std::uint32_t>(std::min<std::size_t>(track.sectors.size(), 0xFFFF)));
            at[6] = sector.fm ? 0x40 : 0x00;
            at[7] = sector.deleted ? 0x10 : 0x00;
            at[8] = sector.status;
            putLe16(at + 14, static_cast<std::uint32_t>(dataSize));
            out.add(sector.data.first(dataSize));
            size += d88::D88Image::sectorHeaderSize + dataSize;
        }
    }
    // The total is known once all tracks are laid out, so this field is filled last.
    putLe32(header + 0x1C, static_cast<std::uint32_t>(size));
}

std::string runText(std::int32_t first, std::int32_t count) {
    // Positions count from 0 and the text from 1: first 4 with count 3 reads "sectors 5-7".
    return count == 1 ? formatText("sector %d", first + 1) : formatText("sectors %d-%d", first + 1, first + count);
}

// The sectors of a track as the report lists them, their data where the headers lead. Sectors
// whose headers an earlier track walked too are left out, each run with a line of damage: a
// recording has each sector once, and a copy of each would make the output grow past the input.
Track trackOf(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t diskEnd, const TrackInfo& listed,
              std::int32_t disk, std::vector<std::string>& damage) {
    Track track{listed.cylinder, listed.head, {}};
    track.sectors.reserve(listed.sectors.size());
    for (const SharedRun& run : listed.shared) {
        // The disk is named only when the earlier run lies on another one.
        const std::string where = run.from.disk != disk ? formatText("disk %d ", run.from.disk + 1) : "";
        damage.push_back(formatText("track %02x: %s are %strack %02x's %s again: left out", static_cast<unsigned>(listed.track),
                                    runText(run.first, run.count).c_str(), where.c_str(),
                                    static_cast<unsigned>(run.from.track), runText(run.from.sector, run.count).c_str()));
    }
    std::uint64_t at = start;
    bool pastDisk = false;
    for (std::size_t place = 0; place < listed.sectors.size(); ++place) {
        const d88::SectorInfo& info = listed.sectors[place];
        // Both ends are clamped to the input, so a sector cut off by the end of the file gets
        // shorter or empty data and subspan stays in range.
        const std::uint64_t dataStart = std::min<std::uint64_t>(at + d88::D88Image::sectorHeaderSize, bytes.size());
        const std::uint64_t dataEnd = std::min<std::uint64_t>(dataStart + info.dataSize, bytes.size());
        Sector sector{info.c, info.h, info.r, info.n, isFm(info), info.deleted != 0, info.status,
                      bytes.subspan(dataStart, dataEnd - dataStart)};
        // A shared sector is left out of the track, but the walk still steps over it to find the
        // next header.
        if (listed.sharedRunAt(static_cast<std::int32_t>(place)) == nullptr) track.sectors.push_back(sector);
        at += d88::D88Image::sectorHeaderSize + std::uint64_t{info.dataSize};
        // Bytes of the track past the disk's size: a copy of the disk alone would cut them.
        if (at > diskEnd && !pastDisk) {
            // One line a track is enough: it names the first sector that crosses the end.
            pastDisk = true;
            damage.push_back(formatText("track %02x: sector %zu runs past the disk's size", static_cast<unsigned>(listed.track),
                                        place + 1));
        }
    }
    return track;
}

}  // namespace

bool readD88(std::span<const std::uint8_t> bytes, const ReadOptions&, Image& image, std::string& reason) {
    d88::D88Image reader;
    if (!reader.openBytes(bytes.data(), bytes.size())) {
        reason = "it does not fit in memory";
        return false;
    }
    const ImageInfo whole = inspectImageHeaders(reader);
    if (!whole.d88) {
        reason = "it is not a D88 image";
        return false;
    }
    image.damage = damageLines(whole);
    if (bytes.size() > static_cast<std::uint64_t>(d88::D88Image::positionLimit)) {
        image.damage.push_back("only its first 2147483648 bytes are read");
    }
    inspectDamage(reader, [&](const DiskInfo& info) {
        Disk disk;
        disk.damage = damageLines(info);
        // An unreadable disk still gets its entry, holding its damage lines and no tracks.
        if (!info.readable) {
            image.disks.push_back(std::move(disk));
            return;
        }
        disk.name = info.name.substr(0, 16);
        disk.writeProtected = info.writeProtected();
        disk.media = static_cast<std::uint8_t>(info.media);
        disk.tracks.reserve(info.tracks.size());
        for (const TrackInfo& listed : info.tracks) {
            // Track offsets count from the disk's start, hence the added info.start.
            Track track = trackOf(bytes, info.start + reader.trackOffset(listed.track), info.start + info.size, listed,
                                  info.index, disk.damage);
            // A track whose sectors were all left out as shared is dropped too.
            if (!track.sectors.empty()) disk.tracks.push_back(std::move(track));
        }
        // A cut-off disk has fewer bytes than its size states, so the subspan would leave the
        // input. Without original bytes it is later written from its fields.
        if (!info.cutOff) disk.original = bytes.subspan(info.start, info.size);
        image.disks.push_back(std::move(disk));
    });
    return true;
}

std::vector<Loss> d88Losses(const Disk& disk) {
    Loss extra{"extra tracks", 0, {}};
    const std::vector<std::int32_t> places = tablePlaces(disk);
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const Track& track = disk.tracks[t];
        if (places[t] >= 0 || track.sectors.empty()) continue;
        extra.sectors += static_cast<std::int64_t>(track.sectors.size());
        // Numbered C x 2 + H even for a disk placed by cylinder.
        extra.tracks.push_back(track.cylinder * 2 + track.head);
    }
    if (extra.sectors == 0) return {};
    std::sort(extra.tracks.begin(), extra.tracks.end());
    // Several lost tracks can have the same cylinder and head; the number is listed once, while
    // the sector count includes them all. unique needs the sort before it.
    extra.tracks.erase(std::unique(extra.tracks.begin(), extra.tracks.end()), extra.tracks.end());
    return {extra};
}

void d88Pieces(std::span<const Disk> disks, Pieces& out) {
    std::size_t own = out.store.size();
    for (const Disk& disk : disks) {
        // Counts header bytes alone, since sector data and original disks are added as views.
        // Tracks without a table entry are counted as well, so the sum may be too high but not too
        // low for fieldPieces.
        if (!disk.original.empty()) continue;
        own += d88::D88Image::diskHeaderSize;
        for (const Track& track : disk.tracks) own += d88::D88Image::sectorHeaderSize * track.sectors.size();
    }
    out.store.reserve(own);
    for (const Disk& disk : disks) {
        // The original bytes win over the fields, so code that edits a disk must clear original or
        // its changes are not written.
        if (!disk.original.empty()) {
            out.add(disk.original);
        } else {
            fieldPieces(disk, out);
        }
    }
}

void writeD88(std::span<const Disk> disks, std::vector<std::uint8_t>& out) {
    Pieces pieces;
    d88Pieces(disks, pieces);
    // The pieces still refer to the disks' data here, so it must stay alive until this call has
    // joined them.
    pieces.appendTo(out);
}

}  // namespace convert
