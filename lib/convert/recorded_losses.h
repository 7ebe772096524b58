// What the formats that record a disk as a drive sees it (IMD, HFE) share: the media byte such a
// recording reads back as, and a list of losses kept kind by kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "disk_model.h"

namespace convert {

// The media byte of a disk recorded at high density or not, with that many cylinders and sides.
std::uint8_t mediaFromRecording(bool highDensity, int cylinders, int sides);

// What a recording (IMD, HFE) cannot hold, one kind of loss each.
enum class LossKind {
    tracksOutOfRange,
    duplicateTracks,
    tracksLongerThanATurn,
    sectorsPastTrackLength,
    sizeCodesAbove6,
    sectorsPast255,
    mixedDensities,
    mixedSizes,
    otherDataSizes,
    idCrcErrors,
    statuses,
    deletedMarksWithoutData,
    dataWithoutDataMark,
    diskNames,
    writeProtection,
    mediaBytes,
};
inline constexpr std::size_t lossKinds = static_cast<std::size_t>(LossKind::mediaBytes) + 1;

// Losses in the order their kinds were first met; each kind's tracks ascending, each once.
class LossList {
public:
    void add(LossKind kind, const Track* track, std::int64_t sectors);
    std::vector<Loss> done();

private:
    std::vector<Loss> losses;
    std::array<std::size_t, lossKinds> places{};  // of each kind, its place in losses + 1; 0 for none yet
};

}  // namespace convert
