#include "recorded_losses.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace convert {

std::uint8_t mediaFromRecording(bool highDensity, int cylinders, int sides) {
    if (highDensity) return 0x20;
    bool eighty = cylinders >= 43;  // 2D and 1D drives stop at 42
    if (sides == 1) return eighty ? 0x40 : 0x30;
    return eighty ? 0x10 : 0x00;
}

void LossList::add(std::string_view kind, const Track* track, std::int64_t sectors) {
    auto it = std::find_if(losses.begin(), losses.end(), [&](const Loss& l) { return l.kind == kind; });
    if (it == losses.end()) it = losses.insert(losses.end(), Loss{std::string(kind), 0, {}});
    it->sectors += sectors;
    if (track) it->tracks.push_back(track->cylinder * 2 + track->head);
}

std::vector<Loss> LossList::done() {
    for (Loss& l : losses) {
        std::sort(l.tracks.begin(), l.tracks.end());
        l.tracks.erase(std::unique(l.tracks.begin(), l.tracks.end()), l.tracks.end());
    }
    return std::move(losses);
}

void Pieces::add(std::span<const std::uint8_t> piece) {
    if (piece.empty()) return;
    if (!list.empty() && list.back().data() + list.back().size() == piece.data()) {
        list.back() = std::span(list.back().data(), list.back().size() + piece.size());
        return;
    }
    list.push_back(piece);
}

void Pieces::addZeros(std::size_t count) {
    static constexpr std::uint8_t zeros[1 << 14] = {};
    for (; count > 0; count -= std::min(count, sizeof zeros)) add(std::span(zeros, std::min(count, sizeof zeros)));
}

std::uint8_t* Pieces::addOwn(std::size_t count) {
    const std::size_t at = store.size();
    // Within what was reserved: the store never moves under a piece.
    if (store.capacity() - at < count) throw std::logic_error("the store of pieces was not reserved");
    store.resize(at + count);
    add(std::span(store).subspan(at, count));
    return store.data() + at;
}

std::size_t Pieces::size() const {
    std::size_t total = 0;
    for (const auto& piece : list) total += piece.size();
    return total;
}

void Pieces::appendTo(std::vector<std::uint8_t>& out) const {
    out.reserve(out.size() + size());
    for (const auto& piece : list) out.insert(out.end(), piece.begin(), piece.end());
}

}  // namespace convert
