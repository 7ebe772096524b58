// Reading the container, the signature scan, and the report line and file of each piece.
#include <algorithm>
#include <cstring>
#include <limits>

#include "kvz_cutter.h"

namespace kvz {

namespace {

constexpr std::u16string_view notAContainer = u"KVZファイルではないと思います。";
constexpr std::u16string_view nothingToCut = u"このKVZファイルは切り出し不要です。";
constexpr std::size_t maxTemporaryAttempts = 100;  // two digits in a temporary's name

std::u16string decimal(std::size_t value) {
    const std::string digits = std::to_string(value);
    return {digits.begin(), digits.end()};
}

// The temporary for a piece file: its path with the last three characters (the extension KVZ)
// replaced by "~" and two digits, NAME_01.KVZ -> NAME_01.~00. Never the name of a piece, and no
// longer than the piece's own path, so it fits wherever that does (Windows refuses a path of 260
// characters or more).
std::u16string temporaryPath(std::u16string_view path, std::size_t attempt) {
    const std::u16string_view kept = path.substr(0, path.size() - std::min<std::size_t>(path.size(), 3));
    return std::u16string(kept) + u"~" + static_cast<char16_t>(u'0' + attempt / 10) +
           static_cast<char16_t>(u'0' + attempt % 10);
}

bool isStartAt(std::span<const std::uint8_t> image, std::size_t position, std::uint8_t pattern) {
    const std::uint8_t* at = &image[position - 1];
    if ((at[0] != 0x01 && at[0] != 0x02) || at[1] != 0x00 || at[2] != pattern || at[3] != 0x00) return false;
    // A container that begins with a piece has no byte before it to test.
    if (position == 1) return true;
    const std::uint8_t before = image[position - 2];
    return before == 0x00 || before == 0xFF;
}

void cutPiece(const ConsoleWriter& console, const RunSettings& settings, std::span<const std::uint8_t> image,
              const PieceTable& table, std::size_t pieceNumber) {
    const std::int32_t start = table[pieceNumber - 1];
    const bool last = pieceNumber == table.size();
    // The last piece runs through the final byte, one more than its size says.
    const std::int32_t pieceSize = last ? static_cast<std::int32_t>(image.size()) - start : table[pieceNumber] - start;
    const std::size_t byteCount = static_cast<std::size_t>(pieceSize) + (last ? 1 : 0);
    const std::u16string name = pieceFileName(settings.baseName, pieceNumber);
    const bool written = pieceSize > smallPieceLimit || settings.keepSmall;
    console.writeLine(reportLine(written, name, start, pieceSize));
    if (!written) return;
    // The piece's bytes are those the input holds from its start, taken from the image already
    // read rather than read from the input a second time.
    writePiece(settings.outputDir + name, image.subspan(static_cast<std::size_t>(start) - 1, byteCount));
}

}  // namespace

InputFile::InputFile(std::u16string_view path) : handle_(platform::openForReading(path)) {
    if (handle_ == platform::noHandle) fail();
}

InputFile::~InputFile() { platform::closeFile(handle_); }

std::int64_t InputFile::length() const { return platform::fileLength(handle_); }

void InputFile::readAt(std::int32_t position, std::span<std::uint8_t> bytes) const {
    if (!platform::readAt(handle_, position - 1, bytes.data(), bytes.size())) fail();
}

std::vector<std::uint8_t> readContainer(const InputFile& input) {
    const std::int64_t length = input.length();
    // Positions and sizes are signed 32-bit numbers: a longer input cannot be addressed.
    if (length < 1 || length > std::numeric_limits<std::int32_t>::max()) fail();
    std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
    input.readAt(1, image);
    return image;
}

void scanPiecesBytewise(std::span<const std::uint8_t> image, std::uint8_t pattern, PieceTable& table) {
    // The last position tested is L - 4: a signature that ends at the last byte is not a start.
    for (std::size_t position = 1; position + 4 <= image.size(); ++position) {
        if (!isStartAt(image, position, pattern)) continue;
        if (table.size() == maxPieceCount) fail();
        table.push_back(static_cast<std::int32_t>(position));
    }
}

void scanPieces(std::span<const std::uint8_t> image, std::uint8_t pattern, PieceTable& table) {
    // Only a position whose third byte is the pattern byte can be a start, so memchr skips to
    // those bytes and the others are tested there. Position p has its pattern byte at offset
    // p + 1; p runs from 1 to L - 4 as in scanPiecesBytewise, so offsets 2 to L - 3 are searched.
    if (image.size() < 5) return;
    const std::uint8_t* const data = image.data();
    const std::uint8_t* const end = data + image.size() - 2;
    for (const std::uint8_t* at = data + 2; at < end;) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(at, pattern, static_cast<std::size_t>(end - at)));
        if (hit == nullptr) return;
        const std::size_t position = static_cast<std::size_t>(hit - data) - 1;
        if (isStartAt(image, position, pattern)) {
            if (table.size() == maxPieceCount) fail();
            table.push_back(static_cast<std::int32_t>(position));
        }
        at = hit + 1;
    }
}

PieceTable findPieces(std::span<const std::uint8_t> image, bool forcePattern2) {
    PieceTable table;
    if (!forcePattern2) scanPieces(image, pattern1, table);
    if (table.empty()) scanPieces(image, pattern2, table);
    return table;
}

std::u16string pieceFileName(std::u16string_view baseName, std::size_t pieceNumber) {
    // Up to piece 100 the number has two digits; later pieces keep every digit, so that no piece
    // takes the place of an earlier one.
    const std::u16string number =
        pieceNumber > 100 ? decimal(pieceNumber)
                          : std::u16string{static_cast<char16_t>(u'0' + pieceNumber % 100 / 10),
                                           static_cast<char16_t>(u'0' + pieceNumber % 10)};
    return std::u16string(baseName) + u"_" + number + u".KVZ";
}

std::u16string hex4(std::int32_t value) {
    constexpr char16_t digits[] = u"0123456789abcdef";
    const auto low = static_cast<std::uint32_t>(value) & 0xFFFF;
    return {digits[low >> 12], digits[low >> 8 & 0xF], digits[low >> 4 & 0xF], digits[low & 0xF]};
}

std::u16string reportLine(bool written, std::u16string_view fileName, std::int32_t start, std::int32_t pieceSize) {
    return std::u16string(written ? u"Output:" : u"Skip  :") + std::u16string(fileName) + u" : StartAddress:0x" +
           hex4(start) + u" : FileSize:0x" + hex4(pieceSize);
}

void writePiece(std::u16string_view path, std::span<const std::uint8_t> bytes) {
    // Written whole under a temporary name beside it first, so that no cut piece is ever left
    // under a piece name, and a file that stood there before stays as it was when writing fails.
    // An existing file is never opened as a temporary.
    std::u16string temporary;
    platform::Handle file = platform::noHandle;
    for (std::size_t attempt = 0; file == platform::noHandle && attempt < maxTemporaryAttempts; ++attempt) {
        temporary = temporaryPath(path, attempt);
        file = platform::createNewForWriting(temporary);
    }
    if (file == platform::noHandle) fail();
    const bool written = platform::writeAll(file, bytes.data(), bytes.size());
    if (platform::closeFile(file) && written && platform::replaceFile(temporary, path)) return;
    platform::removeFile(temporary);
    fail();
}

bool cutContainer(const ConsoleWriter& console, const RunSettings& settings) {
    const InputFile input(settings.inputPath);
    const std::vector<std::uint8_t> image = readContainer(input);
    const PieceTable table = findPieces(image, settings.forcePattern2);
    if (table.empty()) {
        console.writeLine(notAContainer);
        return false;
    }
    if (table.size() == 1 && table.front() == 1) {
        console.writeLine(nothingToCut);
        return false;
    }
    console.writeLine(u"FindFileCount:" + decimal(table.size()));
    for (std::size_t pieceNumber = 1; pieceNumber <= table.size(); ++pieceNumber) {
        cutPiece(console, settings, image, table, pieceNumber);
    }
    return true;
}

}  // namespace kvz
