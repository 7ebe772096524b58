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
#include "name_checks.h"
#include "names.h"

// The plain parsing below needs no coverage of its own and no address checks (it reads the
// listing line within its length): either would only slow every run down.
#ifdef __clang__
#define PARSING __attribute__((no_sanitize("coverage", "address")))
#else
#define PARSING
#endif

namespace {

using fuzz::checkFileName;
using fuzz::checkNameRule;
using fuzz::longestName;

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
