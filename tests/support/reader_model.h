// The reader's rules on bytes in memory, written as plainly as they read: every call walks the
// bytes again from the track's first header. The tests and the reader's fuzz target hold the
// indexed reader against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "d88_image.h"

// The model is the oracle, not code under test: steering a fuzzer by its branches would only
// slow every execution down.
#if defined(__clang__)
#define D88TEST_ORACLE __attribute__((no_sanitize("coverage")))
#else
#define D88TEST_ORACLE
#endif

namespace d88test {

// Holds a borrowed pointer to the image, so the bytes must outlive the model. A disk has to be
// chosen with selectDisk before reading: disk_ starts at -1, and trackStart then refuses each
// track. Reads change no state in the model; the chosen disk and the sector range carry over from
// call to call.
class ReaderModel {
public:
    static constexpr std::int64_t positionLimit = std::int64_t{1} << 31;

    D88TEST_ORACLE ReaderModel(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(std::min(static_cast<std::int64_t>(size), positionLimit)) {
        std::int64_t position = 0;
        // Each header's size field leads to the next disk, and only the header has to fit, so a
        // disk whose data is cut short is still listed. A size of 0 leaves position unchanged: the
        // same header is listed again until maxDisks ends the loop.
        while (disks_.size() < d88::D88Image::maxDisks && position + d88::D88Image::diskHeaderSize <= size_) {
            disks_.push_back(position);
            position += d88::decodeLe32(data_ + position + 28);
        }
    }

    std::int32_t diskCount() const { return static_cast<std::int32_t>(disks_.size()); }
    D88TEST_ORACLE const std::uint8_t* header(std::int32_t disk) const {
        return data_ + disks_[static_cast<std::size_t>(disk)];
    }
    void selectDisk(std::int32_t disk) { disk_ = disk; }
    void setSectorRange(std::int32_t first, std::int32_t last) { first_ = first, last_ = last; }

    D88TEST_ORACLE std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                                           std::int32_t n, std::uint8_t* destination, std::int32_t maxLength) const {
        std::int64_t position = trackStart(track);
        if (position < 0) return 0;
        // The walk stops when i equals the count in the header just passed, not the first
        // header's. Counts 5, 2 stop it after the second header; counts 3, 3, 2 do not stop it at
        // the third, and it runs on until a later match, a zero count or the end of the bytes.
        for (std::uint32_t i = 1;; ++i) {
            if (position + 16 > size_) return 0;
            const std::uint8_t* at = data_ + position;
            const std::uint32_t count = d88::decodeLe16(at + 4), dataSize = d88::decodeLe16(at + 14);
            if (count == 0) return 0;
            if (at[0] == c && at[1] == h && at[2] == r && at[3] == n) {
                // The result follows the sector's stated size, not the bytes present: with 256
                // stated, 100 left in the image and maxLength 256, 100 bytes are copied and 256
                // returned. A negative maxLength counts as 0.
                const std::int64_t copied = std::min<std::int64_t>(dataSize, std::max(maxLength, 0));
                const std::int64_t inFile = std::clamp<std::int64_t>(size_ - position - 16, 0, copied);
                std::copy_n(at + 16, inFile, destination);  // bytes past the end stay as they were
                return static_cast<std::int32_t>(copied);
            }
            position += 16 + dataSize;
            if (i == count) return 0;
        }
    }

    D88TEST_ORACLE std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                                            std::int32_t n, std::uint8_t* destination, std::int32_t length) const {
        // At n = 23 the chunk is 128 << 23 = 2^30; one more would overflow 32 signed bits.
        if (n < 0 || n > 23) return 0;
        std::int32_t chunk = std::int32_t{128} << n, done = 0;
        while (done < length) {
            chunk = std::min(chunk, length - done);
            // A missing or short sector ends the read, and its bytes are not counted in the result
            // even though they may already be in destination.
            if (readSector(track, c, h, r, n, destination + done, chunk) < chunk) return done;
            done += chunk;
            // With the range 1..16, C0 H0 R16 on track 0 is followed by C0 H1 R1 on track 1, then
            // after its R16 by C1 H0 R1 on track 2.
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

    // The track's sectors as listSectors gives them, at most maxCount.
    D88TEST_ORACLE std::vector<d88::SectorInfo> listSectors(std::int32_t track, std::int32_t maxCount) const {
        std::vector<d88::SectorInfo> sectors;
        std::int64_t position = trackStart(track);
        if (position < 0) return sectors;
        while (static_cast<std::int32_t>(sectors.size()) < maxCount && position + 16 <= size_) {
            const std::uint8_t* at = data_ + position;
            const auto dataSize = static_cast<std::uint16_t>(d88::decodeLe16(at + 14));
            sectors.push_back({at[0], at[1], at[2], at[3], dataSize, static_cast<std::uint16_t>(at[4] | at[5] << 8), at[6],
                               at[7], at[8]});
            position += 16 + dataSize;
            // A header with count 0 never equals the size here, so it is listed and the walk goes
            // on, whereas readSector gives up at one.
            if (sectors.size() == d88::decodeLe16(at + 4)) break;
        }
        return sectors;
    }

    // The IDs of the track's sectors, as listSectorIds stores them in length bytes.
    D88TEST_ORACLE std::vector<std::uint8_t> listSectorIds(std::int32_t track, std::int32_t length) const {
        std::vector<std::uint8_t> ids;
        // Only whole IDs are stored: a length of 10 gives room for two.
        for (const d88::SectorInfo& s : listSectors(track, length / 4)) ids.insert(ids.end(), {s.c, s.h, s.r, s.n});
        return ids;
    }

private:
    D88TEST_ORACLE std::int64_t trackStart(std::int32_t track) const {
        if (disk_ < 0 || track < 0 || track >= d88::D88Image::trackCount) return -1;
        const std::uint32_t offset = d88::decodeLe32(header(disk_) + 32 + 4 * track);
        // Offsets count from the disk's own header. Zero means no track, and one equal to the disk
        // size is still accepted.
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

}  // namespace d88test
