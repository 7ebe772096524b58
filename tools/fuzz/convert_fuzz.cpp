// d88conv's conversions on arbitrary bytes, in memory: the bytes read as every format, the first
// disks of each read written to every format (to HFE, one of them) and read back. What can fail:
// a format that reports no loss and a disk with no damage must give back the same sectors, fields
// and bytes; an output may not grow past what its input and the format's own limits allow.
#include <algorithm>
#include <string>
#include <vector>

#include "d88_format.h"
#include "formats.h"
#include "fuzz_support.h"
#include "raw_format.h"
#include "track_encoding.h"

namespace {

using namespace convert;

bool sameSector(const Sector& a, const Sector& b) {
    return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.fm == b.fm && a.deleted == b.deleted &&
           a.status == b.status && a.data.size() == b.data.size() && std::equal(a.data.begin(), a.data.end(), b.data.begin());
}

// The same sectors in the same tracks in the same order; the places of the tracks too, but on
// single-sided media, whose indexing a reader decides by the sectors' IDs.
bool sameDisk(const Disk& a, const Disk& b) {
    if (a.media != b.media || a.tracks.size() != b.tracks.size()) return false;
    const bool singleSided = a.media == 0x30 || a.media == 0x40;
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const Track& x = a.tracks[t];
        const Track& y = b.tracks[t];
        if (!singleSided && (x.cylinder != y.cylinder || x.head != y.head)) return false;
        if (x.sectors.size() != y.sectors.size()) return false;
        for (std::size_t s = 0; s < x.sectors.size(); ++s) {
            if (!sameSector(x.sectors[s], y.sectors[s])) return false;
        }
    }
    return true;
}

bool knownMedia(std::uint8_t media) { return media == 0x00 || media == 0x10 || media == 0x20 || media == 0x30 || media == 0x40; }

std::uint64_t storedBytes(const Disk& disk) {
    std::uint64_t bytes = 0x2B0;
    for (const Track& track : disk.tracks) {
        for (const Sector& sector : track.sectors) bytes += 16 + sector.data.size();
    }
    return bytes;
}

// Kept from one run to the next: an HFE of the standard cylinders is megabytes, which a fresh
// buffer would map and fault in each time.
std::vector<std::uint8_t>& outputBuffer() {
    static std::vector<std::uint8_t> out;
    out.clear();
    return out;
}

void roundTrip(const Disk& disk, const Format& to) {
    const std::vector<Loss> losses = to.losses(disk);
    for (const Loss& loss : losses) fuzz::check((loss.sectors > 0) == !loss.tracks.empty(), "a loss of sectors names their tracks, one of the disk as a whole none");
    std::vector<std::uint8_t>& out = outputBuffer();
    to.write(std::span(&disk, 1), out);
    const bool raw = std::string(to.name) == "raw";
    const bool d88 = std::string(to.name) == "d88";
    if (raw) {
        fuzz::check(out.size() <= maxRawSize, "a raw image within its limit");
    } else if (!d88) {
        // IMD and HFE bound their own sizes: a track list of fixed places, records of the sectors.
    } else if (!disk.original.empty()) {
        fuzz::check(out.size() == disk.original.size(), "a disk's own bytes written as they are");
    } else {
        fuzz::check(out.size() <= storedBytes(disk), "a D88 disk no larger than its sectors");
    }
    if (!losses.empty() || !disk.damage.empty() || !knownMedia(disk.media) || disk.tracks.empty()) return;
    ReadOptions options;
    if (raw) options.geometry = rawGeometry(disk);
    options.media = disk.media;
    Image back;
    std::string reason;
    fuzz::check(to.read(out, options, back, reason), "what was written reads back");
    fuzz::check(back.disks.size() == 1 && back.disks[0].damage.empty(), "one disk, undamaged");
    fuzz::check(sameDisk(disk, back.disks[0]), "what is kept round-trips");
}

// Each input's first disks only: later ones take the same paths.
constexpr std::size_t kDisksPerImage = 2;
// An HFE's cells are twice its data fields' bytes (128 << N each, whatever a sector holds),
// each encoded and decoded: a disk of more goes there from one input in sixteen.
constexpr std::uint64_t kHfeBudget = 16 * 1024;

// A choice that changes with the input's size and last bytes (a D88's first bytes, its name,
// are mostly zeros): FNV-1a over them.
std::uint32_t inputChoice(std::span<const std::uint8_t> bytes) {
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(bytes.size());
    for (std::uint8_t b : bytes.last(std::min<std::size_t>(bytes.size(), 8))) h = (h ^ b) * 16777619u;
    return h;
}

std::uint64_t dataFieldBytes(const Disk& disk) {
    std::uint64_t bytes = 0;
    for (const Track& track : disk.tracks)
        for (const Sector& sector : track.sectors) bytes += hasDataField(sector) ? dataFieldLength(sector.n) : 0;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // An HFE is written of the standard cylinders whatever the disk holds, megabytes of cells:
    // one disk an input goes there, which one chosen by the input's bytes, so that across
    // the corpus each disk read from each format does.
    std::vector<Image> images;
    std::size_t disksRead = 0;
    for (const Format& from : formats()) {
        ReadOptions options;
        // A raw image of one-sided tracks of one 128-byte sector, so that any multiple of 128 reads.
        if (std::string(from.name) == "raw" && size % 128 == 0 && size / 128 >= 1 && size / 128 <= 255) {
            options.geometry = {static_cast<std::int32_t>(size / 128), 1, 1, 128};
        }
        Image image;
        std::string reason;
        if (!from.read(bytes, options, image, reason)) {
            fuzz::check(!reason.empty(), "a reason for what does not read");
            continue;
        }
        disksRead += std::min(image.disks.size(), kDisksPerImage);
        images.push_back(std::move(image));
    }
    const std::uint32_t choice = inputChoice(bytes);
    const std::size_t toHfe = (choice >> 4) % std::max<std::size_t>(disksRead, 1);
    const bool overBudgetToHfe = choice % 16 == 0;
    std::size_t index = 0;
    for (const Image& image : images) {
        for (std::size_t d = 0; d < std::min(image.disks.size(), kDisksPerImage); ++d, ++index) {
            const Disk& disk = image.disks[d];
            const bool hfe = index == toHfe && (dataFieldBytes(disk) <= kHfeBudget || overBudgetToHfe);
            for (const Format& to : formats())
                if (std::string(to.name) != "hfe" || hfe) roundTrip(disk, to);
        }
    }
    return 0;
}
