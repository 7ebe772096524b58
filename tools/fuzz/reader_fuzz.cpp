// The reader on arbitrary bytes as an image: the index, every disk, the sectors each track lists
// (both lists), single reads and runs from the IDs listed. Each result is held against a plain
// model of the reader's rules that walks the bytes again for every call, so that what the reader
// serves from the headers it decoded once must be exactly what a fresh walk finds. Reads go into buffers of
// exactly the size given, so that a byte written past one is caught.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d88_image.h"
#include "fuzz_support.h"
#include "reader_model.h"

namespace {

// How far one input is explored, so that a hostile image (164 tracks on one offset, 64 copies
// of one disk) cannot make a single input run for minutes.
constexpr int exploredDisks = 3;
constexpr int readsPerInput = 16;
constexpr int idsPerTrack = 8;
constexpr std::uint8_t untouched = 0xA5;  // what a destination holds before a read

using Model = d88test::ReaderModel;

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
    if (b[2] != 0 || b[3] != 0) p.sectorLength = static_cast<std::int32_t>(d88::decodeLe16(b + 2) % 8193);
    if (b[4] != 0 || b[5] != 0) p.runLength = static_cast<std::int32_t>(d88::decodeLe16(b + 4) % 8193);
    if (b[6] != 0) p.listLength = b[6];
    if (b[7] & 1) p.sectorLength = -p.sectorLength;  // negative lengths read nothing
    if (b[7] & 2) p.runLength = -p.runLength;
    return p;
}

std::vector<std::uint8_t> destination(std::int32_t length) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(std::max(length, 0)), untouched);
}

void expectNothingRead(d88::D88Image& image) {
    std::uint8_t bytes[64];
    for (std::int32_t track : {0, 1, 163}) {
        fuzz::check(image.readSector(track, 0, 0, 1, 2, bytes, sizeof bytes) == 0, "read without a disk");
        fuzz::check(image.readSectors(track, 0, 0, 1, 2, bytes, sizeof bytes) == 0, "run without a disk");
        fuzz::check(image.listSectorIds(track, bytes, sizeof bytes) == 0, "list without a disk");
    }
}

void readFromId(d88::D88Image& image, const Model& model, std::int32_t track, const std::uint8_t* id,
                const Parameters& p) {
    const std::int32_t c = id[0], h = id[1], r = id[2], n = id[3];
    std::vector<std::uint8_t> one = destination(p.sectorLength), expected = one;
    const std::int32_t copied = image.readSector(track, c, h, r, n, one.data(), p.sectorLength);
    fuzz::check(copied == model.readSector(track, c, h, r, n, expected.data(), p.sectorLength), "readSector's count");
    fuzz::check(one == expected, "readSector's bytes are the file's");

    std::vector<std::uint8_t> run = destination(p.runLength), expectedRun = run;
    const std::int32_t got = image.readSectors(track, c, h, r, n, run.data(), p.runLength);
    fuzz::check(got == model.readSectors(track, c, h, r, n, expectedRun.data(), p.runLength), "readSectors' count");
    fuzz::check(run == expectedRun, "readSectors' bytes are the file's");
    fuzz::check(got >= 0 && got <= std::max(p.runLength, 0), "readSectors within its length");
}

void exploreDisk(d88::D88Image& image, Model& model, const Parameters& p, int& readsLeft) {
    image.setSectorRange(p.rangeFirst, p.rangeLast);
    model.setSectorRange(p.rangeFirst, p.rangeLast);
    std::vector<std::uint8_t> ids(static_cast<std::size_t>(p.listLength));
    std::vector<d88::SectorInfo> sectors(static_cast<std::size_t>(p.listLength / 4));
    for (std::int32_t track = -1; track <= d88::D88Image::trackCount; ++track) {
        const std::int32_t listed = image.listSectorIds(track, ids.data(), p.listLength);
        const std::vector<std::uint8_t> expected = model.listSectorIds(track, p.listLength);
        fuzz::check(std::vector<std::uint8_t>(ids.begin(), ids.begin() + listed) == expected, "listSectorIds");
        const std::int32_t count = image.listSectors(track, sectors.data(), p.listLength / 4);
        const std::vector<d88::SectorInfo> expectedSectors = model.listSectors(track, p.listLength / 4);
        fuzz::check(count == static_cast<std::int32_t>(expectedSectors.size()), "listSectors' count");
        for (std::int32_t i = 0; i < count; ++i) {
            const d88::SectorInfo &s = sectors[static_cast<std::size_t>(i)], &e = expectedSectors[static_cast<std::size_t>(i)];
            fuzz::check(s.c == e.c && s.h == e.h && s.r == e.r && s.n == e.n && s.dataSize == e.dataSize, "listSectors");
        }
        for (std::int32_t i = 0; i < listed / 4 && i < idsPerTrack && readsLeft > 0; ++i, --readsLeft) {
            // Every other one on the next track, which may share the chain or enter it elsewhere.
            readFromId(image, model, track + i % 2, ids.data() + 4 * i, p);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Parameters p = parametersOf(data, size);
    Model model(data, size);

    // One object for the whole run, as a program has it: each input opens it again after close.
    static d88::D88Image image;
    expectNothingRead(image);
    fuzz::check(image.openBytes(data, size), "open");
    const std::int32_t disks = image.diskCount();
    fuzz::check(disks == model.diskCount(), "diskCount");
    fuzz::check(!image.selectDisk(-1) && !image.selectDisk(disks), "selectDisk refuses bad indexes");
    fuzz::check(image.mediaType() == -1, "no media without a disk");
    expectNothingRead(image);

    int readsLeft = readsPerInput;
    for (std::int32_t disk = 0; disk < disks; ++disk) {
        fuzz::check(image.selectDisk(disk), "every indexed disk can be selected");
        const std::uint8_t* header = model.header(disk);
        fuzz::check(std::strncmp(image.diskName(), reinterpret_cast<const char*>(header), 16) == 0 &&
                        std::strlen(image.diskName()) <= 16,
                    "the name: up to 16 bytes, up to the first NUL");
        fuzz::check(image.mediaType() == header[27], "the media byte");
        model.selectDisk(disk);
        if (disk < exploredDisks) exploreDisk(image, model, p, readsLeft);
    }
    image.close();
    fuzz::check(image.diskCount() == 0 && image.mediaType() == -1, "close resets the index");
    return 0;
}
