// The reader on arbitrary bytes as an image file: the index, every disk, the sectors each track
// lists (both lists), single reads and runs from the IDs listed. Besides the sanitizers' own checks, the
// results must keep the promises of the interface, and reads go into buffers of exactly the
// size given, so that a byte written past one is caught.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d88_image.h"
#include "fuzz_support.h"

namespace {

// How far one input is explored, so that a hostile image (164 tracks on one offset, 64 copies
// of one disk) cannot make a single input run for minutes.
constexpr int exploredDisks = 3;
constexpr int readsPerInput = 48;
constexpr int idsPerTrack = 8;

// Lengths and the sector range come from header bytes 16 to 26, which the reader never looks
// at, so that the fuzzer steers them with the image; 0 keeps an ordinary value.
struct Parameters {
    std::int32_t rangeFirst = 1, rangeLast = 16;
    std::int32_t sectorLength = 1024;
    std::int32_t runLength = 4096;
    std::int32_t listLength = 64;
};

Parameters parametersOf(const std::uint8_t* data, std::size_t size) {
    Parameters p;
    if (size < 27) return p;
    const std::uint8_t* b = data + 16;
    if (b[0] != 0) p.rangeFirst = b[0];
    if (b[1] != 0) p.rangeLast = b[1];
    if (b[2] != 0 || b[3] != 0) p.sectorLength = static_cast<std::int32_t>(decodeLe16(b + 2) % 8193);
    if (b[4] != 0 || b[5] != 0) p.runLength = static_cast<std::int32_t>(decodeLe16(b + 4) % 8193);
    if (b[6] != 0) p.listLength = b[6];
    if (b[7] & 1) p.sectorLength = -p.sectorLength;  // negative lengths read nothing
    if (b[7] & 2) p.runLength = -p.runLength;
    return p;
}

void expectNothingRead(D88Image& image) {
    std::uint8_t bytes[64];
    for (std::int32_t track : {0, 1, 163}) {
        fuzz::check(image.readSector(track, 0, 0, 1, 2, bytes, sizeof bytes) == 0, "read without a disk");
        fuzz::check(image.readSectors(track, 0, 0, 1, 2, bytes, sizeof bytes) == 0, "run without a disk");
        fuzz::check(image.listSectorIds(track, bytes, sizeof bytes) == 0, "list without a disk");
    }
}

void readFromId(D88Image& image, std::int32_t track, const std::uint8_t* id, const Parameters& p) {
    const std::int32_t c = id[0], h = id[1], r = id[2], n = id[3];
    std::vector<std::uint8_t> one(static_cast<std::size_t>(std::max(p.sectorLength, 0)));
    const std::int32_t copied = image.readSector(track, c, h, r, n, one.data(), p.sectorLength);
    fuzz::check(copied >= 0 && copied <= std::max(p.sectorLength, 0), "readSector within its maximum");

    std::vector<std::uint8_t> run(static_cast<std::size_t>(std::max(p.runLength, 0)));
    const std::int32_t got = image.readSectors(track, c, h, r, n, run.data(), p.runLength);
    fuzz::check(got >= 0 && got <= std::max(p.runLength, 0), "readSectors within its length");
    if (n > 23) {
        fuzz::check(got == 0, "a size code beyond 23 reads nothing");
    } else if (got < p.runLength) {
        fuzz::check(got % (std::int32_t{128} << n) == 0, "a short run counts whole chunks only");
    }
}

void exploreDisk(D88Image& image, const Parameters& p, int& readsLeft) {
    image.setSectorRange(p.rangeFirst, p.rangeLast);
    std::vector<std::uint8_t> ids(static_cast<std::size_t>(p.listLength));
    for (std::int32_t track = -1; track <= D88Image::trackCount; ++track) {
        const std::int32_t listed = image.listSectorIds(track, ids.data(), p.listLength);
        fuzz::check(listed >= 0 && listed <= p.listLength && listed % 4 == 0, "listSectorIds stores whole entries");
        if (track < 0 || track >= D88Image::trackCount) fuzz::check(listed == 0, "no track outside 0..163");
        std::vector<SectorInfo> sectors(static_cast<std::size_t>(p.listLength / 4));
        const std::int32_t count = image.listSectors(track, sectors.data(), p.listLength / 4);
        fuzz::check(count == listed / 4, "listSectors walks as listSectorIds does");
        for (std::int32_t i = 0; i < count; ++i) {
            const SectorInfo& s = sectors[static_cast<std::size_t>(i)];
            const std::uint8_t* id = ids.data() + 4 * i;
            fuzz::check(s.c == id[0] && s.h == id[1] && s.r == id[2] && s.n == id[3], "the same IDs from both lists");
        }
        for (std::int32_t i = 0; i < listed / 4 && i < idsPerTrack && readsLeft > 0; ++i, --readsLeft) {
            readFromId(image, track, ids.data() + 4 * i, p);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDirectory scratch("d88-reader-fuzz");
    const auto path = scratch.path() / "image.d88";
    fuzz::writeFile(path, data, size);
    const Parameters p = parametersOf(data, size);

    D88Image image;
    expectNothingRead(image);
    fuzz::check(image.open(path.c_str()), "open");
    const std::int32_t disks = image.diskCount();
    fuzz::check(disks >= 0 && disks <= D88Image::maxDisks, "diskCount within 0..64");
    fuzz::check(!image.selectDisk(-1) && !image.selectDisk(disks), "selectDisk refuses bad indexes");
    fuzz::check(image.mediaType() == -1, "no media without a disk");
    expectNothingRead(image);

    int readsLeft = readsPerInput;
    for (std::int32_t disk = 0; disk < disks; ++disk) {
        fuzz::check(image.selectDisk(disk), "every indexed disk can be selected");
        fuzz::check(std::strlen(image.diskName()) <= 16, "a name of at most 16 bytes");
        fuzz::check(image.mediaType() >= 0 && image.mediaType() <= 255, "media within 0..255");
        if (disk < exploredDisks) exploreDisk(image, p, readsLeft);
    }
    image.close();
    fuzz::check(image.diskCount() == 0 && image.mediaType() == -1, "close resets the index");
    return 0;
}
