/*
 * Turns a disk into an image of interleaved bit cells and back. layoutDisk decides the data rate,
 * rotation speed, sides and place of each track; hfeLosses and writeHfe both call it, so the
 * losses reported describe the layout that is written. writeHfe lays down a header, a track list
 * and each cylinder's cells, taken from encodeTrack or encodeEmptyTrack. readHfe checks the
 * header, gathers each side's halves, has decodeTrack find the sectors, and binds their data to
 * image.store once all tracks are decoded.
 */
#include "hfe.h"

#include <algorithm>
#include <cstring>

#include "recorded_losses.h"
#include "track_encoding.h"

namespace convert {
namespace {

// A block holds 256 bytes of side 0 followed by 256 bytes of side 1; offsets in the track list
// count whole blocks.
constexpr std::size_t kBlock = 512, kHalfBlock = 256;
// Each side fills whole 256-byte halves of blocks (readers take the length as the interleaved
// bytes, HxC rounds up the same way); both sides' length is a 16-bit field.
constexpr std::size_t kMaxSideBytes = 127 * 256;
// The header states the number of cylinders in one byte.
constexpr int kMaxCylinders = 255;
constexpr std::uint8_t kIbmMfm = 0, kIbmFm = 2, kShugartDd = 7;

// Bytes of cells in one turn, at two cells for each data bit: 250 kbit/s at 300 rpm gives 12500,
// 500 at 360 gives 20833, and 500 at 300 gives 25000.
std::size_t turnCellBytes(int kbps, int rpm) { return static_cast<std::size_t>(kbps) * 1000 * 2 * 60 / rpm / 8; }

// A null track means that the disk has nothing for this side; it is then written as an empty track
// and plan is not used.
struct SidePlan {
    const Track* track = nullptr;
    TrackPlan plan;
};
struct CylinderPlan {
    SidePlan sides[2];
    std::size_t sideBytes = 0;  // the length of each side's cells, at most kMaxSideBytes
};
// How a disk is laid out in HFE. Invariant: every track of the disk is in exactly one of
// cylinders' sides or dropped.
struct DiskLayout {
    bool highDensity = false, allFm = true;
    int kbps = 250, rpm = 300, sides = 2;
    // The cell bytes of one turn at kbps and rpm; it must be computed again whenever either
    // changes.
    std::size_t turn = 0;
    std::vector<CylinderPlan> cylinders;
    // These, like the tracks in cylinders, point into the disk's own track list, so the disk must
    // outlive the layout and its tracks must not be moved meanwhile.
    std::vector<const Track*> outOfRange, duplicates;
};

// The least number of cylinders to write for a media byte, so that a disk with missing tracks
// keeps its usual size. An unknown media byte gives 0, and the tracks alone then decide.
int standardCylinders(std::uint8_t media) {
    switch (media >> 4) {
    case 0: case 3: return 40;
    case 1: case 4: return 80;
    case 2: return 77;
    default: return 0;
    }
}

DiskLayout layoutDisk(const Disk& disk) {
    DiskLayout layout;
    layout.highDensity = disk.media >> 4 == 2;
    layout.kbps = layout.highDensity ? 500 : 250;
    layout.rpm = layout.highDensity ? 360 : 300;
    int cylinders = standardCylinders(disk.media);
    bool secondSide = false;
    std::vector<const Track*> placed;
    for (const Track& t : disk.tracks) {
        if (t.cylinder < 0 || t.cylinder >= kMaxCylinders || t.head < 0 || t.head > 1) {
            layout.outOfRange.push_back(&t);
            continue;
        }
        // Tracks past the usual count extend the image: a 2D disk with a track at cylinder 41 gets
        // 42 cylinders.
        cylinders = std::max(cylinders, t.cylinder + 1);
        secondSide = secondSide || t.head == 1;
        // A track's density is judged here by its first sector. One MFM or sectorless track makes
        // the whole disk count as MFM.
        layout.allFm = layout.allFm && !t.sectors.empty() && t.sectors.front().fm;
        placed.push_back(&t);
    }
    layout.allFm = layout.allFm && !placed.empty();
    // Media other than 1D and 1DD get two sides even when no track uses head 1; those two get a
    // second side only when a track needs it.
    layout.sides = secondSide || (disk.media >> 4 != 3 && disk.media >> 4 != 4) ? 2 : 1;
    // A 1.44 MB track fits only the 300 rpm turn.
    layout.turn = turnCellBytes(layout.kbps, layout.rpm);
    // Speed is a property of the whole disk, so one track that does not fit at 360 rpm moves every
    // track to the 300 rpm turn. This must be settled before the plans below are made, since they
    // depend on turn.
    if (layout.highDensity &&
        std::any_of(placed.begin(), placed.end(), [&](const Track* t) { return !planTrack(*t, layout.turn).fits; })) {
        layout.rpm = 300;
        layout.turn = turnCellBytes(layout.kbps, layout.rpm);
    }
    layout.cylinders.resize(static_cast<std::size_t>(cylinders));
    for (const Track* t : placed) {
        SidePlan& side = layout.cylinders[static_cast<std::size_t>(t->cylinder)].sides[t->head];
        // The first track in the disk's order keeps the place; later ones are set aside to be
        // reported as losses.
        if (side.track) {
            layout.duplicates.push_back(t);
            continue;
        }
        side.track = t;
        side.plan = planTrack(*t, layout.turn);
    }
    for (CylinderPlan& c : layout.cylinders) {
        // Both sides share one length: at least a full turn, more if either side's plan needs it.
        c.sideBytes = layout.turn;
        for (const SidePlan& s : c.sides)
            if (s.track) c.sideBytes = std::max(c.sideBytes, s.plan.cellBytes);
        // Rounded up to whole halves, so 12500 becomes 49 x 256 = 12544. The cap keeps the two
        // sides together at 65024 bytes, within the list's 16-bit length; one more half a side
        // would make 65536.
        c.sideBytes = std::min((c.sideBytes + kHalfBlock - 1) / kHalfBlock * kHalfBlock, kMaxSideBytes);
    }
    return layout;
}

// The sectors of a track whose fields end past the cell bytes kept.
std::int64_t sectorsCut(const Track& t, const TrackPlan& plan, std::size_t kept) {
    // plan.sectorEnds runs parallel to t.sectors, so the plan must be the one made for this very
    // track.
    std::int64_t cut = 0;
    for (std::size_t i = 0; i < t.sectors.size(); ++i)
        if (plan.sectorEnds[i] > kept) ++cut;
    return cut;
}

void putLe16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::size_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | std::size_t{b[at + 1]} << 8; }

}  // namespace

std::vector<Loss> hfeLosses(const Disk& disk) {
    LossList list;
    DiskLayout layout = layoutDisk(disk);
    for (const Track* t : layout.outOfRange) list.add(LossKind::tracksOutOfRange, t, static_cast<std::int64_t>(t->sectors.size()));
    for (const Track* t : layout.duplicates) list.add(LossKind::duplicateTracks, t, static_cast<std::int64_t>(t->sectors.size()));
    for (const CylinderPlan& c : layout.cylinders) {
        for (const SidePlan& side : c.sides) {
            if (!side.track) continue;
            const Track& t = *side.track;
            // Such a track is still written, on a side longer than a turn, and its sectors are cut
            // only where the length cap is reached.
            if (!side.plan.fits) list.add(LossKind::tracksLongerThanATurn, &t, static_cast<std::int64_t>(t.sectors.size()));
            if (std::int64_t cut = sectorsCut(t, side.plan, c.sideBytes)) list.add(LossKind::sectorsPastTrackLength, &t, cut);
            for (const Sector& s : t.sectors) {
                if (s.fm != side.plan.fm) list.add(LossKind::mixedDensities, &t, 1);
                if (!s.data.empty() && s.data.size() != dataFieldLength(s.n)) list.add(LossKind::otherDataSizes, &t, 1);
                // Only statuses that differ from what reading the encoded sector would give back
                // are lost; the others survive as cells.
                if (s.status != statusReadBack(s)) list.add(LossKind::statuses, &t, 1);
                if (s.deleted && !hasDataField(s)) list.add(LossKind::deletedMarksWithoutData, &t, 1);
                if (s.status == 0xF0 && !s.data.empty()) list.add(LossKind::dataWithoutDataMark, &t, 1);
            }
        }
    }
    if (!disk.name.empty()) list.add(LossKind::diskNames, nullptr, 0);
    // The image has no media byte, so the reader derives one from rate, cylinders and sides.
    // Deriving it here by the same function foretells whether the disk's own would come back.
    std::uint8_t media = mediaFromRecording(layout.highDensity, static_cast<int>(layout.cylinders.size()), layout.sides);
    if (media != disk.media) list.add(LossKind::mediaBytes, nullptr, 0);
    return list.done();
}

void writeHfe(std::span<const Disk> disks, std::vector<std::uint8_t>& out) {
    // With no disks nothing is appended; with several, the first alone is written.
    if (disks.empty()) return;
    const Disk& disk = disks.front();
    DiskLayout layout = layoutDisk(disk);
    // The image is appended to out, so every position below is relative to base, while block
    // numbers in the track list count from the image's start.
    const std::size_t base = out.size();
    const std::size_t cylinders = layout.cylinders.size();
    // Four bytes a cylinder: 80 cylinders take 320 bytes and one block, 255 take 1020 and two.
    const std::size_t listBlocks = std::max<std::size_t>(1, (cylinders * 4 + kBlock - 1) / kBlock);

    std::size_t total = (1 + listBlocks) * kBlock;
    for (const CylinderPlan& c : layout.cylinders) total += (c.sideBytes + kHalfBlock - 1) / kHalfBlock * kBlock;
    out.reserve(base + total);
    // Header and list start as 0xFF, which is what any field not set below keeps.
    out.resize(base + (1 + listBlocks) * kBlock, 0xFF);
    std::memcpy(&out[base], "HXCPICFE", 8);
    out[base + 8] = 0;  // revision
    out[base + 9] = static_cast<std::uint8_t>(cylinders);
    out[base + 10] = static_cast<std::uint8_t>(layout.sides);
    out[base + 11] = layout.allFm ? kIbmFm : kIbmMfm;
    putLe16(out, base + 12, static_cast<std::size_t>(layout.kbps));
    putLe16(out, base + 14, static_cast<std::size_t>(layout.rpm));
    out[base + 16] = kShugartDd;
    out[base + 17] = 1;
    putLe16(out, base + 18, 1);
    out[base + 20] = disk.writeProtected ? 0x00 : 0xFF;
    out[base + 21] = 0xFF;  // single step
    // Track 0's own encoding, where it differs from the disk's (an FM track 0 on an MFM disk).
    for (int side = 0; side < 2; ++side) {
        // There may be no cylinder at all, when the media byte is unknown and no track could be
        // placed.
        const SidePlan* s = cylinders ? &layout.cylinders[0].sides[side] : nullptr;
        if (s && s->track && !layout.allFm && s->plan.fm) {
            out[base + 22 + 2 * static_cast<std::size_t>(side)] = 0x00;
            out[base + 23 + 2 * static_cast<std::size_t>(side)] = kIbmFm;
        }
    }

    std::vector<std::uint8_t> cells[2];
    // Sides with no track are all alike but for their length (mostly one turn): encoded once,
    // and a cylinder of two of them copied whole from the last such one of its length.
    std::vector<std::uint8_t> empty;
    std::size_t emptyCylinder = 0;  // where that one starts in out; 0 for none yet
    std::span<const std::uint8_t> sideCells[2];
    std::size_t block = 1 + listBlocks;
    for (std::size_t c = 0; c < cylinders; ++c) {
        const CylinderPlan& plan = layout.cylinders[c];
        const std::size_t blocks = (plan.sideBytes + kHalfBlock - 1) / kHalfBlock;
        putLe16(out, base + kBlock + c * 4, block);
        // The length stated covers both sides, hence twice sideBytes; readHfe halves it again.
        putLe16(out, base + kBlock + c * 4 + 2, plan.sideBytes * 2);
        block += blocks;
        const std::size_t start = out.size();
        out.resize(start + blocks * kBlock, 0x00);
        const bool bothEmpty = !plan.sides[0].track && !plan.sides[1].track;
        // An equal length means that empty still holds the cells the remembered cylinder was made
        // from. Its start can never be 0, since header and list come before it.
        if (bothEmpty && emptyCylinder != 0 && empty.size() == plan.sideBytes) {
            // Equal lengths mean equal block counts, so the two ranges cannot overlap.
            std::memcpy(&out[start], &out[emptyCylinder], blocks * kBlock);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            const SidePlan& s = plan.sides[side];
            if (s.track) {
                cells[side].clear();
                encodeTrack(*s.track, s.plan, plan.sideBytes, cells[side]);
                // Taken after encoding, because filling the vector may move its storage.
                sideCells[side] = cells[side];
                continue;
            }
            // The two sides have the same length, so the second cannot encode this buffer anew
            // while the first side's span points into it.
            if (empty.size() != plan.sideBytes) {
                empty.clear();
                encodeEmptyTrack(layout.allFm, plan.sideBytes, empty);
                // The remembered cylinder had the former length, so it must not be copied any
                // more.
                emptyCylinder = 0;
            }
            sideCells[side] = empty;
        }
        if (bothEmpty) emptyCylinder = start;
        for (std::size_t k = 0; k < blocks; ++k)
            for (int side = 0; side < 2; ++side) {
                // Each side's cells are dealt out in halves, side 0 first in every block. Both
                // buffers must hold at least sideBytes bytes.
                std::size_t from = k * kHalfBlock, n = std::min(kHalfBlock, plan.sideBytes - from);
                std::memcpy(&out[start + k * kBlock + static_cast<std::size_t>(side) * kHalfBlock], &sideCells[side][from], n);
            }
    }
}

bool readHfe(std::span<const std::uint8_t> bytes, const ReadOptions&, Image& image, std::string& reason) {
    // Tested before the general signature, so that this version gets its own reason instead of
    // being called no HFE image.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "HXCHFEV3", 8) == 0)
        return reason = "an HFE of version 3, which is not read", false;
    if (bytes.size() < kBlock || std::memcmp(bytes.data(), "HXCPICFE", 8) != 0)
        return reason = "not an HFE image (it does not begin with \"HXCPICFE\")", false;
    if (bytes[8] != 0) return reason = "an HFE of an unknown revision", false;
    const std::size_t cylinders = bytes[9], sides = bytes[10];
    if (sides < 1 || sides > 2) return reason = "an HFE of " + std::to_string(sides) + " sides", false;
    const std::size_t list = le16(bytes, 18) * kBlock;
    // The first test must come first: it keeps the unsigned subtraction in the second from
    // wrapping round.
    if (list > bytes.size() || (bytes.size() - list) / 4 < cylinders) return reason = "the HFE track list runs past the end", false;

    Disk disk;
    disk.writeProtected = bytes[20] == 0x00;
    std::vector<std::uint8_t> data, cells;
    struct Pending {
        std::size_t track, sector, offset, length;
    };
    std::vector<Pending> pending;
    std::size_t spanned = 0;
    for (std::size_t c = 0; c < cylinders; ++c) {
        const std::size_t offset = le16(bytes, list + c * 4) * kBlock, sideBytes = le16(bytes, list + c * 4 + 2) / 2;
        const std::size_t blocks = (sideBytes + kHalfBlock - 1) / kHalfBlock;
        // Tracks lie apart, so decoding is bounded by the input's length.
        spanned += blocks * kBlock;
        if (spanned > bytes.size()) return reason = "the HFE's tracks overlap or run past its end", false;
        // How far the last side's last half reaches, which may be short of a whole block: with two
        // sides of 300 bytes it is 512 + 256 + 44 = 812, not 1024.
        const std::size_t need = blocks ? (blocks - 1) * kBlock + (sides - 1) * kHalfBlock + sideBytes - (blocks - 1) * kHalfBlock : 0;
        if (offset > bytes.size() || bytes.size() - offset < need)
            return reason = "track " + std::to_string(c) + " runs past the end of the HFE", false;
        for (std::size_t side = 0; side < sides; ++side) {
            cells.clear();
            for (std::size_t k = 0; k < blocks; ++k) {
                auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset + k * kBlock + side * kHalfBlock);
                // Takes this side's half of each block and skips the other's; the last piece may
                // be shorter, as 44 bytes for a side of 300.
                cells.insert(cells.end(), from, from + static_cast<std::ptrdiff_t>(std::min(kHalfBlock, sideBytes - k * kHalfBlock)));
            }
            std::vector<DecodedSector> found = decodeTrack(cells, data);
            // A side without sectors adds no track, as Disk asks, and the loops' order gives
            // cylinder, then head.
            if (found.empty()) continue;
            Track track;
            track.cylinder = static_cast<std::int32_t>(c);
            track.head = static_cast<std::int32_t>(side);
            for (DecodedSector& d : found) {
                // data may still grow and move while later tracks are decoded, so the place is
                // noted as indexes and offsets instead of a span. A sector with no data keeps an
                // empty one.
                if (d.dataLength) pending.push_back({disk.tracks.size(), track.sectors.size(), d.dataOffset, d.dataLength});
                track.sectors.push_back(d.sector);
            }
            disk.tracks.push_back(std::move(track));
        }
    }
    const std::size_t at = image.store.size();
    // The store grows once, before any span into it is made. Offsets count from the start of data,
    // so at, the store's former size, is added to each.
    image.store.insert(image.store.end(), data.begin(), data.end());
    for (const Pending& p : pending)
        disk.tracks[p.track].sectors[p.sector].data = std::span(image.store).subspan(at + p.offset, p.length);
    // The threshold lies between the two rates writeHfe uses, 250 and 500, so its images come back
    // with the density they were written in.
    disk.media = mediaFromRecording(le16(bytes, 12) >= 400, static_cast<int>(cylinders), static_cast<int>(sides));
    image.disks.push_back(std::move(disk));
    return true;
}

}  // namespace convert
