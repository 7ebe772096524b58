// The reader on arbitrary bytes as an image: the index, every disk, the sectors each track lists
// (both lists), single reads and runs from the IDs listed. Each result is held against a plain
// model of the reader's rules that walks the bytes again for every call, so that what the reader
// serves from the walks it keeps must be exactly what a fresh walk finds. Reads go into buffers of
// exactly the size given, so that a byte written past one is caught.
#include <algorithm>
#include <cstring>
#include <vector>

#include "d88_image.h"
#include "fuzz_support.h"

namespace {

// How far one input is explored, so that a hostile image (164 tracks on one offset, 64 copies
// of one disk) cannot make a single input run for minutes.
constexpr int exploredDisks = 3;
constexpr int readsPerInput = 16;
constexpr int idsPerTrack = 8;
constexpr std::int64_t positionLimit = std::int64_t{1} << 31;
constexpr std::uint8_t untouched = 0xA5;  // what a destination holds before a read

// The model is the oracle, not code under test: steering the fuzzer by its branches would only
// slow every execution down.
#if defined(__clang__)
#define ORACLE __attribute__((no_sanitize("coverage")))
#else
#define ORACLE
#endif

// The reader's rules on bytes in memory, written as plainly as they read.
class Model {
public:
    ORACLE Model(const std::uint8_t* data, std::size_t size) : data_(data), size_(static_cast<std::int64_t>(size)) {
        std::int64_t position = 0;
        while (disks_.size() < d88::D88Image::maxDisks && position < positionLimit &&
               position + d88::D88Image::diskHeaderSize <= size_) {
            disks_.push_back(position);
            position += d88::decodeLe32(data_ + position + 28);
        }
    }

    std::int32_t diskCount() const { return static_cast<std::int32_t>(disks_.size()); }
    ORACLE const std::uint8_t* header(std::int32_t disk) const { return data_ + disks_[static_cast<std::size_t>(disk)]; }
    void selectDisk(std::int32_t disk) { disk_ = disk; }
    void setSectorRange(std::int32_t first, std::int32_t last) { first_ = first, last_ = last; }

    ORACLE std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n,
                            std::uint8_t* destination, std::int32_t maxLength) const {
        std::int64_t position = trackStart(track);
        if (position < 0) return 0;
        for (std::uint32_t i = 1;; ++i) {
            if (position + 16 > size_) return 0;
            const std::uint8_t* at = data_ + position;
            const std::uint32_t count = d88::decodeLe16(at + 4), dataSize = d88::decodeLe16(at + 14);
            if (count == 0) return 0;
            if (at[0] == c && at[1] == h && at[2] == r && at[3] == n) {
                const std::int64_t copied = std::min<std::int64_t>(dataSize, std::max(maxLength, 0));
                const std::int64_t inFile = std::clamp<std::int64_t>(size_ - position - 16, 0, copied);
                std::copy_n(at + 16, inFile, destination);  // bytes past the end stay as they were
                return static_cast<std::int32_t>(copied);
            }
            position += 16 + dataSize;
            if (i == count) return 0;
        }
    }

    ORACLE std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n,
                             std::uint8_t* destination, std::int32_t length) const {
        if (n < 0 || n > 23) return 0;
        std::int32_t chunk = std::int32_t{128} << n, done = 0;
        while (done < length) {
            chunk = std::min(chunk, length - done);
            if (readSector(track, c, h, r, n, destination + done, chunk) < chunk) return done;
            done += chunk;
            if (r == last_) {
                ++track;
                if (h == 0) {
                    h = 1;
                } else {
                    h = 0;
                    ++c;
                }
                r = first_;
            } else {
                ++r;
            }
        }
        return done;
    }

    // The IDs of the track's sectors, as listSectorIds stores them.
    ORACLE std::vector<std::uint8_t> listSectorIds(std::int32_t track, std::int32_t length) const {
        std::vector<std::uint8_t> ids;
        std::int64_t position = trackStart(track);
        if (position < 0) return ids;
        while (static_cast<std::int32_t>(ids.size()) + 4 <= length && position + 16 <= size_) {
            const std::uint8_t* at = data_ + position;
            ids.insert(ids.end(), at, at + 4);
            position += 16 + d88::decodeLe16(at + 14);
            if (ids.size() / 4 == d88::decodeLe16(at + 4)) break;
        }
        return ids;
    }

private:
    ORACLE std::int64_t trackStart(std::int32_t track) const {
        if (disk_ < 0 || track < 0 || track >= d88::D88Image::trackCount) return -1;
        const std::uint32_t offset = d88::decodeLe32(header(disk_) + 32 + 4 * track);
        if (offset == 0 || offset > d88::decodeLe32(header(disk_) + 28)) return -1;
        const std::int64_t position = disks_[static_cast<std::size_t>(disk_)] + offset;
        return position < positionLimit ? position : -1;
    }

    const std::uint8_t* data_;
    std::int64_t size_;
    std::vector<std::int64_t> disks_;
    std::int32_t disk_ = -1;
    std::int32_t first_ = 1, last_ = 16;
};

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
        fuzz::check(count == listed / 4, "listSectors walks as listSectorIds does");
        for (std::int32_t i = 0; i < count; ++i) {
            const d88::SectorInfo& s = sectors[static_cast<std::size_t>(i)];
            const std::uint8_t* id = ids.data() + 4 * i;
            fuzz::check(s.c == id[0] && s.h == id[1] && s.r == id[2] && s.n == id[3], "the same IDs from both lists");
        }
        for (std::int32_t i = 0; i < listed / 4 && i < idsPerTrack && readsLeft > 0; ++i, --readsLeft) {
            readFromId(image, model, track, ids.data() + 4 * i, p);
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
