// The splitter's scan and cut on arbitrary bytes as a container, in memory. The input's length
// chooses /P, /C and the size of the windows that the scan reads through. The scan must find what
// the byte-by-byte scan finds; every piece that is not small, and with /C every piece, must be
// written, holding the bytes from its start to the next start (the last piece to the end).
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "kvz_cutter.h"

namespace {

// Only how many lines there are is checked.
struct LineCount final : kvz::LineSink {
    void writeLine(std::u16string_view) override { ++count; }
    std::size_t count = 0;
};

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

// The pieces in the sink against the starts in table.
void checkPieces(std::span<const std::uint8_t> bytes, const kvz::PieceTable& table, bool keepSmall,
                 const kvz::PiecesInMemory& sink) {
    std::size_t written = 0;
    for (std::size_t k = 0; k < table.size(); ++k) {
        const auto start = static_cast<std::size_t>(table[k]) - 1;
        const bool last = k + 1 == table.size();
        const std::size_t end = last ? bytes.size() : static_cast<std::size_t>(table[k + 1]) - 1;
        // The size a piece is measured by is one less than its bytes for the last piece.
        if (!keepSmall && end - start - (last ? 1 : 0) < 100) continue;
        fuzz::check(written < sink.pieces().size(), "every piece that is not small is written");
        fuzz::check(std::ranges::equal(sink.pieces()[written++].bytes, bytes.subspan(start, end - start)),
                    "a piece holds the bytes from its start to the next");
    }
    fuzz::check(written == sink.pieces().size(), "no small piece is written without /C");
}

void cutAndCheck(std::span<const std::uint8_t> bytes) {
    const kvz::ContainerBytes container(bytes);
    // Windows of 1 to 64 bytes put a window's edge in every place of a start.
    const std::size_t window = 1 + bytes.size() % 64;
    const bool forcePattern2 = bytes.size() / 64 % 2 == 1;
    const bool keepSmall = bytes.size() / 128 % 2 == 1;
    const std::optional<kvz::PieceTable> table = tryScan([&] { return findBytewise(bytes, forcePattern2); });
    fuzz::check(tryScan([&] { return kvz::findPieces(container, forcePattern2, window); }) == table,
                "the scan through small windows finds what the byte-by-byte scan finds");

    const kvz::RunSettings settings{u"", u"", u"P", keepSmall, forcePattern2};
    LineCount lines;
    kvz::PiecesInMemory sink(container);
    bool cut = false, failed = false;
    try {
        cut = kvz::cutPieces(lines, container, sink, settings);
    } catch (const kvz::RunFailure&) {
        failed = true;
    }
    fuzz::check(failed == (bytes.empty() || !table), "only an empty input or too many starts fail");
    const bool cuts = !failed && !table->empty() && !(table->size() == 1 && table->front() == 1);
    fuzz::check(cut == cuts, "a container is cut when it has starts beyond position 1");
    if (!cuts) {
        fuzz::check(sink.pieces().empty(), "no piece without a cut");
        fuzz::check(lines.count == (failed ? 0 : 1), "a refusal is one line");
        return;
    }
    fuzz::check(lines.count == table->size() + 1, "the count line, then one line a piece");
    checkPieces(bytes, *table, keepSmall, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cutAndCheck({data, size});
    return 0;
}
