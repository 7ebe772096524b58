// One extractor's flow on arbitrary bytes as its image, in memory, into the memory sink. Every
// listing line must read back and every note be one line of printable ASCII; each entry handed to
// the sink must be the one just listed, with its listed length, no more read than that and zero
// bytes past what was read; every file the sink keeps must bear a plain file name (never a path,
// nothing Windows refuses or takes for a device) and the length that the listing line of the entry
// that wrote it last shows. The name rule, on each entry's name and on the image's first bytes as
// a name of any bytes, in every encoding, must keep every byte of a character of two and map only
// a byte standing alone. Built once for each layout (EXTRACT_LAYOUT is lsnLayout or tsLayout).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "extract.h"
#include "fuzz_support.h"
#include "memory_sink.h"
#include "names.h"

// The checks need no coverage of their own, and the plain parsing below no address checks (it
// reads the listing line within its length): either would only slow every run down.
#ifdef __clang__
#define UNCOVERED __attribute__((no_sanitize("coverage")))
#define PARSING __attribute__((no_sanitize("coverage", "address")))
#else
#define UNCOVERED
#define PARSING
#endif

namespace {

constexpr const Layout& layout = EXTRACT_LAYOUT;
// How far one input is explored: an image of 64 disks (a disk size of 0 repeats one disk) lists
// up to 12,224 entries, which would make every such input twenty times slower to run. Three
// disks show every path of the flow, the notes across disks included.
constexpr std::int32_t exploredDisks = 2;

// The program's static storage, as its main has it.
d88::D88Image image;
std::uint8_t directoryBuffer[layout.directoryBufferSize];
std::uint8_t fileBuffer[layout.fileBufferSize];
char nameBuffer[layout.nameBufferSize()];
const std::uint8_t zeroBytes[layout.fileBufferSize] = {};

// Whether two short texts are the same, byte by byte: memcmp's interceptor would cost more than
// the comparison.
PARSING bool same(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Takes the text at `at` when it is there.
PARSING bool take(const char*& at, const char* end, std::string_view text) {
    if (static_cast<std::size_t>(end - at) < text.size() || !same(at, text.data(), text.size())) return false;
    at += text.size();
    return true;
}

// A lower-case hexadecimal field of at least two digits.
PARSING unsigned long hexField(const char*& at, const char* end) {
    unsigned long value = 0;
    const char* start = at;
    for (; at < end && at - start < 8; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<unsigned long>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<unsigned long>(c - 'a' + 10);
        } else {
            break;
        }
    }
    fuzz::check(at - start >= 2, "a listing field of two digits or more");
    return value;
}

// Reads a listing line back: the name (it never holds a space), the blanks that fill it to the
// layout's width, "  TRACK:hh SECTOR:hh SIZE:hhhh" and CR LF. Anything else is a finding.
struct ListedLine {
    std::string_view name;
    unsigned long size;
};

PARSING ListedLine parseLine(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    const char* nameEnd = static_cast<const char*>(std::memchr(at, ' ', text.size()));
    fuzz::check(nameEnd != nullptr, "a listing line ends its name with blanks");
    const ListedLine line{{at, static_cast<std::size_t>(nameEnd - at)}, 0};
    at = nameEnd;
    while (at < end && *at == ' ') ++at;
    fuzz::check(at - nameEnd >= 2 && at - text.data() >= layout.listingNameWidth + 2, "the name filled to its width");
    fuzz::check(take(at, end, "TRACK:"), "TRACK: after the name");
    hexField(at, end);
    fuzz::check(take(at, end, " SECTOR:"), " SECTOR: after the track");
    hexField(at, end);
    fuzz::check(take(at, end, " SIZE:"), " SIZE: after the sector");
    const unsigned long size = hexField(at, end);
    fuzz::check(take(at, end, "\r\n") && at == end, "a line ends in CR LF");
    return {line.name, size};
}

// Which bytes of a name stand alone as characters, as the definition of Shift_JIS reads them: a
// lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) after it are one
// character; in the other encodings no byte the rule maps is part of a character. Names are as
// long as an entry's at most (8 bytes, a dot and 3), so that no text of them needs the heap.
constexpr std::size_t longestName = 12;

struct LoneBytes {
    bool at[longestName + 1] = {};
};

UNCOVERED LoneBytes loneBytes(std::string_view name, NameEncoding encoding) {
    fuzz::check(name.size() <= longestName + 1, "a file name of a name's bytes");
    LoneBytes lone;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        const bool trail = next >= 0x40 && next <= 0xFC && next != 0x7F;
        if (encoding == NameEncoding::shiftJis && lead && trail) {
            ++i;
        } else {
            lone.at[i] = true;
        }
    }
    return lone;
}

UNCOVERED bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
UNCOVERED bool windowsRefuses(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos;
}

UNCOVERED char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

UNCOVERED bool isDeviceName(std::string_view name) {
    char base[8] = {};
    const std::size_t length = std::min(name.find('.'), name.size());
    if (length < 3 || length > 7) return false;
    for (std::size_t i = 0; i < length; ++i) base[i] = upper(name[i]);
    const std::string_view stem(base, length);
    // Windows takes the superscripts 1 to 3 of its code pages (0xB9 0xB2 0xB3) for port digits too.
    const char port = length == 4 ? base[3] : 0;
    const bool numbered = (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                          ((port >= '0' && port <= '9') || port == '\xB9' || port == '\xB2' || port == '\xB3');
    return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$" ||
           numbered;
}

// A plain file name: something to name, and no part of a path: no separator standing alone. For
// Windows also nothing it refuses, nor changes, nor takes for a device.
UNCOVERED void checkFileName(std::string_view name, NameRule rule, NameEncoding encoding = NameEncoding::shiftJis) {
    fuzz::check(!name.empty() && name != "." && name != "..", "a file name names a file");
    fuzz::check(name.find('\0') == std::string_view::npos, "no zero byte, which would end the name");
    const bool windows = rule == NameRule::windows;
    const LoneBytes lone = loneBytes(name, encoding);
    for (std::size_t i = 0; i < name.size(); ++i) {
        fuzz::check(!lone.at[i] || !isSeparator(name[i]), "a file name is no path");
        fuzz::check(!windows || !lone.at[i] || !windowsRefuses(name[i]), "no character that Windows refuses");
    }
    if (!windows) return;
    fuzz::check(name.back() != '.' && name.back() != ' ', "no last dot or blank, which Windows drops");
    fuzz::check(!isDeviceName(name), "no device name");
}

// The file name the rule made of a name maps back to it: a '_' in front of a device name, then
// the name's bytes, where only a byte standing alone that the rule refuses is '_' instead. So no
// byte of a character of two is ever lost, and none is added.
UNCOVERED void checkNameRule(std::string_view name, std::string_view written, NameRule rule, NameEncoding encoding) {
    fuzz::check(written.empty() == (name.empty() || name == "." || name == ".."), "no file name only for no name");
    if (written.empty()) return;
    checkFileName(written, rule, encoding);
    const bool windows = rule == NameRule::windows;
    const bool device = windows && written.size() == name.size() + 1;
    fuzz::check(written.size() == name.size() || (device && written[0] == '_'), "the name's length");
    if (device) fuzz::check(isDeviceName(written.substr(1)), "a '_' in front only of a device name");
    const LoneBytes lone = loneBytes(name, encoding);
    const std::size_t last = name.size() - 1;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char byte = name[i], made = written[i + (device ? 1 : 0)];
        const bool refused = isSeparator(byte) || (windows && windowsRefuses(byte)) ||
                             (windows && i == last && (byte == '.' || byte == ' '));
        fuzz::check(made == (lone.at[i] && refused ? '_' : byte), "each byte is the name's, or '_' for one refused");
    }
}

UNCOVERED void checkNameRule(std::string_view name, NameRule rule, NameEncoding encoding) {
    checkNameRule(name, plainFileName(name, rule, encoding), rule, encoding);
}

// One note: the program's name, ": ", printable ASCII, CR LF.
UNCOVERED void checkNote(const std::string& line) {
    const std::string prefix = std::string(layout.programName) + ": ";
    fuzz::check(line.size() > prefix.size() + 2 && line.starts_with(prefix) && line.ends_with("\r\n"), "a note's frame");
    for (std::size_t i = prefix.size(); i + 2 < line.size(); ++i) {
        fuzz::check(line[i] >= 0x20 && line[i] <= 0x7E, "a note is printable ASCII");
    }
}

// Holds each entry the flow hands over against the listing line printed just before it, then
// hands it on to the memory sink.
class CheckedSink : public Sink, public Report {
public:
    // The stricter rule; the other is checked on every name too.
    MemorySink memory{NameRule::windows};
    std::map<std::string, unsigned long> listedSizes;  // for each file name, its last entry's

    UNCOVERED void listing(std::string_view line) override { lastLine = parseLine(line); }
    UNCOVERED void note(const std::string& line) override { checkNote(line); }

    UNCOVERED FileOutcome store(const EntryFile& file) override {
        fuzz::check(lastLine.name.size() == file.name.size() && same(lastLine.name.data(), file.name.data(), file.name.size()),
                    "the entry handed over is the one listed");
        const std::size_t size = file.bytes.size();
        fuzz::check(lastLine.size == size && size == static_cast<std::size_t>(file.start.size),
                    "the bytes handed over are the entry's length");
        fuzz::check(file.bytesRead >= 0 && static_cast<std::size_t>(file.bytesRead) <= size, "no more read than the length");
        fuzz::check(file.bytesRead == file.start.size || file.bytesRead % 512 == 0, "a short read stops at a sector");
        // A short sector that ends the read leaves its bytes in the chunk after what was counted.
        const std::size_t zeroFrom = std::min(size, static_cast<std::size_t>(file.bytesRead) + 512);
        fuzz::check(std::memcmp(file.bytes.data() + zeroFrom, zeroBytes, size - zeroFrom) == 0,
                    "zero bytes past what was read");
        const FileOutcome result = memory.store(file);
        fuzz::check((result.outcome == Outcome::notRead) == (file.bytesRead == 0), "a file for what was read");
        if (result.outcome == Outcome::written) listedSizes[result.fileName] = lastLine.size;
        if (file.bytesRead > 0) {
            // The sink names by the stricter rule, and gives no name only where the rule gives none.
            checkNameRule(file.name, result.fileName, NameRule::windows, NameEncoding::shiftJis);
            checkNameRule(file.name, NameRule::posix, NameEncoding::shiftJis);
        }
        return result;
    }

private:
    ListedLine lastLine{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The rule on a name of any bytes: the image's first ones, up to a zero byte as an entry's
    // name ends there, which are the disk's name in its header.
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::string_view name(bytes, std::find(bytes, bytes + std::min(size, longestName), '\0') - bytes);
    for (const NameRule rule : {NameRule::posix, NameRule::windows}) {
        for (const NameEncoding encoding : {NameEncoding::shiftJis, NameEncoding::utf8, NameEncoding::singleByte}) {
            checkNameRule(name, rule, encoding);
        }
    }
    CheckedSink sink;
    fuzz::check(image.openBytes(data, size), "any bytes open");
    const std::int32_t disks = std::min(image.diskCount(), exploredDisks);
    for (std::int32_t disk = 0; disk < disks; ++disk) {
        extractDisk(layout, {image, directoryBuffer, fileBuffer, nameBuffer}, disk, sink, sink);
    }
    image.close();
    for (const MemorySink::File& file : sink.memory.files()) {
        checkFileName(file.fileName, NameRule::windows);
        fuzz::check(sink.listedSizes.at(file.fileName) == file.bytes.size(), "every file has the length of its listing line");
    }
    return 0;
}
