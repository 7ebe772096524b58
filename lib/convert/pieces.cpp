/*
 * Collects output as a list of spans, so that referenced data is copied only when appendTo joins
 * them. Bytes the caller fills in itself live in the store, which must be reserved before addOwn.
 */
#include <algorithm>
#include <stdexcept>

#include "disk_model.h"

namespace convert {

void Pieces::add(std::span<const std::uint8_t> piece) {
    if (piece.empty()) return;
    // A piece starting where the last one ends extends it instead of adding an entry.
    if (!list.empty() && list.back().data() + list.back().size() == piece.data()) {
        list.back() = std::span(list.back().data(), list.back().size() + piece.size());
        return;
    }
    list.push_back(piece);
}

void Pieces::addZeros(std::size_t count) {
    // One block serves every run of zeros: 40,000 become pieces of 16,384, 16,384 and 7,232.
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
