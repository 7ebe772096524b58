// The container read a window at a time, the signature scan, the report line of each piece, and
// the pieces kept in memory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "kvz_cutter.h"

namespace kvz {

namespace {

constexpr std::u16string_view notAContainer = u"KVZファイルではないと思います。";
constexpr std::u16string_view nothingToCut = u"このKVZファイルは切り出し不要です。";

std::u16string decimal(std::size_t value) {
    const std::string digits = std::to_string(value);
    return {digits.begin(), digits.end()};
}

// The parts one after another, in one allocation: a line is made for every piece.
std::u16string concatenate(std::initializer_list<std::u16string_view> parts) {
    std::size_t size = 0;
    for (const std::u16string_view part : parts) size += part.size();
    std::u16string text;
    text.reserve(size);
    for (const std::u16string_view part : parts) text += part;
    return text;
}

// A start at the byte `at` points to: its four signature bytes, then the byte before it, which a
// container that begins with a piece does not have.
bool isStartAt(const std::uint8_t* at, bool firstByte, std::uint8_t pattern) {
    if ((at[0] != 0x01 && at[0] != 0x02) || at[1] != 0x00 || at[2] != pattern || at[3] != 0x00) return false;
    return firstByte || at[-1] == 0x00 || at[-1] == 0xFF;
}

constexpr char cannotCut[] = "cannot cut";

void addStart(PieceTable& table, std::int64_t position) {
    if (table.size() == maxPieceCount) fail(cannotCut, std::nullopt, "it holds more than 32767 piece starts");
    table.push_back(static_cast<std::int32_t>(position));
}

// Tests the starts whose pattern byte lies at an offset from `from` up to `to` (exclusive) in the
// container, held in bytes from the offset `first`. Only a pattern byte can be the third of a
// start, so memchr skips to those.
void testStarts(const std::uint8_t* bytes, std::int64_t first, std::int64_t from, std::int64_t to,
                std::uint8_t pattern, PieceTable& table) {
    if (from >= to) return;
    const std::uint8_t* const stop = bytes + (to - first);
    for (const std::uint8_t* at = bytes + (from - first); at < stop;) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(at, pattern, static_cast<std::size_t>(stop - at)));
        if (hit == nullptr) return;
        const std::int64_t start = first + (hit - bytes) - 2;
        if (isStartAt(hit - 2, start == 0, pattern)) addStart(table, start + 1);
        at = hit + 1;
    }
}

void cutPiece(LineSink& lines, const RunSettings& settings, PieceSink& sink, std::int32_t length,
              const PieceTable& table, std::size_t pieceNumber) {
    const std::int32_t start = table[pieceNumber - 1];
    const bool last = pieceNumber == table.size();
    // The last piece runs through the final byte, one more than its size says.
    const std::int32_t pieceSize = last ? length - start : table[pieceNumber] - start;
    const std::u16string name = pieceFileName(settings.baseName, pieceNumber);
    const bool written = pieceSize > smallPieceLimit || settings.keepSmall;
    lines.writeLine(reportLine(written, name, start, pieceSize));
    if (written) sink.writePiece(name, start, std::int64_t{pieceSize} + (last ? 1 : 0));
}

}  // namespace

void ContainerBytes::readAt(std::int64_t position, std::span<std::uint8_t> bytes) const {
    if (position < 1 || position - 1 > length() || bytes.size() > static_cast<std::size_t>(length() - (position - 1))) {
        fail("cannot read", std::nullopt, "the bytes asked for lie outside the container");
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position - 1), bytes.size(), bytes.begin());
}

void scanPiecesBytewise(std::span<const std::uint8_t> image, std::uint8_t pattern, PieceTable& table) {
    // The last position tested is L - 4: a signature that ends at the last byte is not a start.
    for (std::size_t position = 1; position + 4 <= image.size(); ++position) {
        if (isStartAt(&image[position - 1], position == 1, pattern)) addStart(table, static_cast<std::int64_t>(position));
    }
}

void scanPieces(const Container& container, std::uint8_t pattern, PieceTable& table, std::size_t windowSize) {
    // The container is read a window at a time. Testing a start reads from the byte before it to
    // the byte after its signature (L - 4 is the last position tested), so the bytes that a start
    // not yet tested reaches back to are carried to just before the next window. Every window is
    // read to the same place, 64 bytes past the start of a page: Linux copies into a buffer that
    // begins at a page's start several times slower.
    constexpr std::size_t page = 4096, lead = 64;
    const std::int64_t length = container.length();
    const auto windowBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(windowSize)));
    // Left uninitialised: every byte is read into before it is tested.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[page + lead + windowBytes]);
    std::uint8_t* const window =
        buffer.get() + (page - reinterpret_cast<std::uintptr_t>(buffer.get()) % page) % page + lead;
    std::int64_t end = 0;   // the offset of the byte after the last one read
    std::int64_t next = 2;  // the offset of the next pattern byte to test
    std::size_t kept = 0;   // the bytes carried before the window
    while (end < length) {
        const std::int64_t read = std::min(static_cast<std::int64_t>(windowSize), length - end);
        container.readAt(end + 1, {window, static_cast<std::size_t>(read)});
        const std::int64_t first = end - static_cast<std::int64_t>(kept);  // the offset of window - kept
        end += read;
        // A pattern byte is tested once the byte two after it has been read.
        testStarts(window - kept, first, next, end - 2, pattern, table);
        next = std::max(next, end - 2);
        const std::int64_t keepFrom = std::max(first, next - 3);
        std::memmove(window - (end - keepFrom), window - kept + (keepFrom - first), static_cast<std::size_t>(end - keepFrom));
        kept = static_cast<std::size_t>(end - keepFrom);
    }
}

PieceTable findPieces(const Container& container, bool forcePattern2, std::size_t windowSize) {
    PieceTable table;
    if (!forcePattern2) scanPieces(container, pattern1, table, windowSize);
    if (table.empty()) scanPieces(container, pattern2, table, windowSize);
    return table;
}

std::u16string pieceFileName(std::u16string_view baseName, std::size_t pieceNumber) {
    // Up to piece 100 the number has two digits; later pieces keep every digit, so that no piece
    // takes the place of an earlier one.
    const std::u16string number =
        pieceNumber > 100 ? decimal(pieceNumber)
                          : std::u16string{static_cast<char16_t>(u'0' + pieceNumber % 100 / 10),
                                           static_cast<char16_t>(u'0' + pieceNumber % 10)};
    return concatenate({baseName, u"_", number, u".KVZ"});
}

std::u16string hex4(std::int32_t value) {
    constexpr char16_t digits[] = u"0123456789abcdef";
    const auto low = static_cast<std::uint32_t>(value) & 0xFFFF;
    return {digits[low >> 12], digits[low >> 8 & 0xF], digits[low >> 4 & 0xF], digits[low & 0xF]};
}

std::u16string reportLine(bool written, std::u16string_view fileName, std::int32_t start, std::int32_t pieceSize) {
    return concatenate({written ? u"Output:" : u"Skip  :", fileName, u" : StartAddress:0x", hex4(start),
                        u" : FileSize:0x", hex4(pieceSize)});
}

void PiecesInMemory::writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) {
    Piece piece{std::u16string(name), std::vector<std::uint8_t>(static_cast<std::size_t>(count))};
    container_.readAt(position, piece.bytes);
    pieces_.push_back(std::move(piece));
}

namespace {

// The scan of the container, a failure of which names the input.
PieceTable findPiecesOf(const Container& container, const RunSettings& settings) {
    try {
        return findPieces(container, settings.forcePattern2);
    } catch (RunFailure& failure) {
        if (!failure.subject) failure.subject = settings.inputPath;
        throw;
    }
}

}  // namespace

bool cutPieces(LineSink& lines, const Container& container, PieceSink& sink, const RunSettings& settings) {
    const std::int64_t length = container.length();
    if (length == 0) fail(cannotCut, settings.inputPath, "it is empty");
    if (length < 0) fail(cannotCut, settings.inputPath, "its length is not known");
    // Positions and sizes are signed 32-bit numbers: a longer input cannot be addressed.
    if (length > std::numeric_limits<std::int32_t>::max()) {
        fail(cannotCut, settings.inputPath, "it holds 2 GiB or more");
    }
    const PieceTable table = findPiecesOf(container, settings);
    if (table.empty()) {
        lines.writeLine(notAContainer);
        return false;
    }
    if (table.size() == 1 && table.front() == 1) {
        lines.writeLine(nothingToCut);
        return false;
    }
    lines.writeLine(u"FindFileCount:" + decimal(table.size()));
    for (std::size_t pieceNumber = 1; pieceNumber <= table.size(); ++pieceNumber) {
        cutPiece(lines, settings, sink, static_cast<std::int32_t>(length), table, pieceNumber);
    }
    return true;
}

}  // namespace kvz
