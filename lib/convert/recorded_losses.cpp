/*
 * Works out the media byte a recorded disk reads back with, and gathers losses kind by kind.
 * LossList::add opens an entry at the first loss of a kind and adds to it afterwards; done sorts
 * the tracks and hands the list over.
 */
#include "recorded_losses.h"

#include <algorithm>
#include <utility>

namespace convert {

std::uint8_t mediaFromRecording(bool highDensity, int cylinders, int sides) {
    // High density decides alone: cylinders and sides do not matter then.
    if (highDensity) return 0x20;
    bool eighty = cylinders >= 43;  // 2D and 1D drives stop at 42
    if (sides == 1) return eighty ? 0x40 : 0x30;
    return eighty ? 0x10 : 0x00;
}

namespace {

// Indexed by LossKind, so the names must keep its order.
constexpr const char* lossNames[lossKinds] = {
    "tracks out of range",
    "duplicate tracks",
    "tracks longer than a turn",
    "sectors past the 16-bit track length",
    "size codes above 6",
    "sectors past 255 on a track",
    "mixed densities",
    "mixed sizes",
    "data sizes other than 128 << N",
    "ID CRC errors",
    "statuses",
    "deleted marks without data",
    "data of sectors with no data mark",
    "disk names",
    "write protection",
    "media bytes",
};

}  // namespace

void LossList::add(LossKind kind, const Track* track, std::int64_t sectors) {
    std::size_t& place = places[static_cast<std::size_t>(kind)];
    if (place == 0) {
        losses.push_back(Loss{lossNames[static_cast<std::size_t>(kind)], 0, {}});
        // The size after the append is the new index plus 1, leaving 0 to mean none yet.
        place = losses.size();
    }
    Loss& loss = losses[place - 1];
    loss.sectors += sectors;
    if (!track) return;
    // Tracks come mostly in a row: each kept once here, sorted at the end.
    const std::int32_t index = track->cylinder * 2 + track->head;
    if (loss.tracks.empty() || loss.tracks.back() != index) loss.tracks.push_back(index);
}

std::vector<Loss> LossList::done() {
    for (Loss& l : losses) {
        std::sort(l.tracks.begin(), l.tracks.end());
        l.tracks.erase(std::unique(l.tracks.begin(), l.tracks.end()), l.tracks.end());
    }
    // The list is moved out while places keeps its old positions, so add must not follow done.
    return std::move(losses);
}

}  // namespace convert
