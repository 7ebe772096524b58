#include "recorded_losses.h"

#include <algorithm>
#include <utility>

namespace convert {

std::uint8_t mediaFromRecording(bool highDensity, int cylinders, int sides) {
    if (highDensity) return 0x20;
    bool eighty = cylinders >= 43;  // 2D and 1D drives stop at 42
    if (sides == 1) return eighty ? 0x40 : 0x30;
    return eighty ? 0x10 : 0x00;
}

void LossList::add(std::string_view kind, const Track* track, std::int64_t sectors) {
    // A kind is mostly a literal of its caller's, met again by its address (its text checked);
    // else by its text alone.
    const auto key = std::find(keys.begin(), keys.end(), kind.data());
    auto at = static_cast<std::size_t>(key - keys.begin());
    if (key == keys.end() || losses[at].kind != kind) {
        at = static_cast<std::size_t>(
            std::find_if(losses.begin(), losses.end(), [&](const Loss& l) { return l.kind == kind; }) - losses.begin());
        if (at == losses.size()) {
            losses.push_back(Loss{std::string(kind), 0, {}});
            keys.push_back(kind.data());
        }
    }
    Loss& loss = losses[at];
    loss.sectors += sectors;
    if (!track) return;
    const std::int32_t index = track->cylinder * 2 + track->head;
    if (loss.tracks.empty() || loss.tracks.back() != index) loss.tracks.push_back(index);
}

std::vector<Loss> LossList::done() {
    for (Loss& l : losses) {
        std::sort(l.tracks.begin(), l.tracks.end());
        l.tracks.erase(std::unique(l.tracks.begin(), l.tracks.end()), l.tracks.end());
    }
    return std::move(losses);
}

}  // namespace convert
