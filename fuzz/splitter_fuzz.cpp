// The splitter's scan and cut on arbitrary bytes as a container, in memory, with /C so that every
// piece is written, once with each pattern choice. The scan through windows of a size taken from
// the input must find what the byte-by-byte scan finds; the pieces, joined in piece order, must be
// exactly the bytes from the first start to the end of the input, and no two may share a name.
#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "kvz_cutter.h"

namespace {

// The starts, or nothing when the scan fails (more than 32,767 of them).
std::optional<kvz::PieceTable> tryScan(auto scan) {
    try {
        return scan();
    } catch (const kvz::RunFailure&) {
        return std::nullopt;
    }
}

kvz::PieceTable findBytewise(std::span<const std::uint8_t> bytes, bool forcePattern2) {
    kvz::PieceTable table;
    if (!forcePattern2) kvz::scanPiecesBytewise(bytes, kvz::pattern1, table);
    if (table.empty()) kvz::scanPiecesBytewise(bytes, kvz::pattern2, table);
    return table;
}

void cutAndCheck(std::span<const std::uint8_t> bytes, bool forcePattern2) {
    const kvz::ContainerBytes container(bytes);
    // Windows of 1 to 64 bytes put a window's edge in every place of a start.
    const std::size_t window = 1 + (bytes.empty() ? 0 : bytes.back() % 64);
    const std::optional<kvz::PieceTable> table = tryScan([&] { return findBytewise(bytes, forcePattern2); });
    fuzz::check(tryScan([&] { return kvz::findPieces(container, forcePattern2, window); }) == table,
                "the scan through small windows finds what the byte-by-byte scan finds");
    fuzz::check(tryScan([&] { return kvz::findPieces(container, forcePattern2); }) == table,
                "the scan through whole windows finds what the byte-by-byte scan finds");

    const kvz::RunSettings settings{u"", u"", u"P", true, forcePattern2};
    const kvz::ConsoleWriter console;  // never acquired: the lines go nowhere
    kvz::MemorySink sink(container);
    bool cut = false, failed = false;
    try {
        cut = kvz::cutPieces(console, container, sink, settings);
    } catch (const kvz::RunFailure&) {
        failed = true;
    }
    fuzz::check(failed == (bytes.empty() || !table), "only an empty input or too many starts fail");
    const bool cuts = !failed && !table->empty() && !(table->size() == 1 && table->front() == 1);
    fuzz::check(cut == cuts, "a container is cut when it has starts beyond position 1");
    if (!cuts) {
        fuzz::check(sink.pieces().empty(), "no piece without a cut");
        return;
    }
    fuzz::check(sink.pieces().size() == table->size(), "with /C every piece is written");
    std::set<std::u16string> names;
    std::vector<std::uint8_t> joined;
    for (const kvz::MemorySink::Piece& piece : sink.pieces()) {
        fuzz::check(names.insert(piece.name).second, "no two pieces share a name");
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    }
    fuzz::check(std::ranges::equal(joined, bytes.subspan(static_cast<std::size_t>(table->front()) - 1)),
                "the pieces joined are the bytes from the first start to the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const bool forcePattern2 : {false, true}) cutAndCheck({data, size}, forcePattern2);
    return 0;
}
