#include "extract.h"
#include "text_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

// The longest name an entry can give: 8 name bytes, a dot and 3 extension bytes.
constexpr std::size_t longestEntryName = 12;
static_assert(lsnLayout.nameBufferSize() - 1 <= longestEntryName &&
              tsLayout.nameBufferSize() - 1 <= longestEntryName);

// NAME.000000.part: longer than any entry's name, so that no entry of a run, however it is
// named, is ever written under a temporary's name or taken for one.
constexpr char temporaryPattern[] = "%s.%06d.part";
static_assert(1 + sizeof ".000000.part" - 1 > longestEntryName);

// Opens a file that does not exist yet, for binary writing; nullptr (errno EEXIST) when one does.
// fopen's "x" is not to be relied on: the Windows C runtime of older systems ignores it.
std::FILE* createNewFile(const char* name) {
#ifdef _WIN32
    const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) _close(descriptor);
#else
    const int descriptor = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) ::close(descriptor);
#endif
    return file;
}

// Creates a new temporary file beside fileName, never opening one that exists.
std::FILE* createTemporary(const std::string& fileName, std::string& temporary) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = formatText(temporaryPattern, fileName.c_str(), attempt);
        std::FILE* file = createNewFile(temporary.c_str());
        if (file != nullptr || errno != EEXIST) return file;
    }
    return nullptr;
}

bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename() does not replace an existing file there.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Writes the file whole under a temporary name beside it and only then renames it over
// fileName, so that fileName never holds a cut file: on failure the temporary is removed and
// what stood under fileName before stays as it was. Returns an empty text on success, else why
// the file could not be written.
std::string writeOutputFile(const std::string& fileName, const std::uint8_t* data,
                            std::size_t size) {
    std::string temporary;
    std::FILE* output = createTemporary(fileName, temporary);
    if (output == nullptr) return std::strerror(errno);
    bool whole = std::fwrite(data, 1, size, output) == size;
    int error = errno;
    if (std::fclose(output) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole && !replaceFile(temporary, fileName)) {
        whole = false;
        error = errno;
    }
    if (whole) return {};
    std::remove(temporary.c_str());
    return std::strerror(error);
}

// One run of the flow: the program's layout and storage, and where it reports.
struct Run {
    const Layout& layout;
    const ExtractorStorage& storage;
    const ExtractorStreams& streams;
};

void extractFile(const Run& run, const char* name, const FileStart& start, std::int32_t disk,
                 std::int32_t slot) {
    const char* program = run.layout.programName;
    std::FILE* messages = run.streams.messages;
    // Cleared so that a short read leaves zero bytes, never bytes of an earlier file.
    std::memset(run.storage.fileBuffer, 0, static_cast<std::size_t>(start.size));
    const std::int32_t got =
        run.storage.image.readSectors(start.track, start.track / 2, start.track % 2, start.sector,
                                      2, run.storage.fileBuffer, start.size);
    if (got == 0) return;

    const std::string fileName = outputFileName(name);
    if (fileName.empty()) {
        put(messages, formatText("%s: \"%s\" not written: not a usable file name (disk %d, slot %d)\r\n",
                                 program, name, disk, slot));
        return;
    }
    const std::string error =
        writeOutputFile(fileName, run.storage.fileBuffer, static_cast<std::size_t>(start.size));
    if (!error.empty()) {
        put(messages, formatText("%s: cannot write \"%s\": %s\r\n", program, fileName.c_str(),
                                 error.c_str()));
    } else if (got < start.size) {
        put(messages, formatText("%s: \"%s\": only %d of %d bytes could be read; the rest is zero bytes\r\n",
                                 program, fileName.c_str(), got, start.size));
    }
}

void extractDisk(const Run& run, std::int32_t disk) {
    const Layout& layout = run.layout;
    const ExtractorStorage& storage = run.storage;
    d88::D88Image& image = storage.image;
    image.selectDisk(disk);
    image.setSectorRange(layout.directoryRange.first, layout.directoryRange.last);
    // Cleared so that a short directory read lists zero slots, on every disk alike.
    std::memset(storage.directoryBuffer, 0, static_cast<std::size_t>(layout.directoryBufferSize));
    image.readSectors(layout.directoryTrack, layout.directoryTrack / 2, layout.directoryTrack % 2,
                      layout.directorySector, layout.directorySizeCode, storage.directoryBuffer,
                      layout.directoryBytes);
    image.setSectorRange(layout.fileRange.first, layout.fileRange.last);

    for (std::int32_t slot = layout.firstSlot; slot < layout.slotCount(); ++slot) {
        const std::uint8_t* entry = storage.directoryBuffer + 16 * slot;
        if (entry[0] == 0xFF) return;
        if (layout.skipsF9Slots && entry[0] == 0xF9) continue;
        buildName(layout, entry, storage.nameBuffer);
        const FileStart start = layout.decodeStart(entry);
        put(run.streams.listing, listingLine(layout, storage.nameBuffer, start));
        extractFile(run, storage.nameBuffer, start, disk, slot);
    }
}

}  // namespace

void buildName(const Layout& layout, const std::uint8_t* slot, char* nameBuffer) {
    char* out = nameBuffer;
    for (std::int32_t i = 0; i < layout.nameLength && slot[i] != ' '; ++i) *out++ = static_cast<char>(slot[i]);
    const std::uint8_t* ext = slot + layout.nameLength;
    if (ext[0] != ' ') *out++ = '.';
    for (int i = 0; i < 3 && ext[i] != ' '; ++i) *out++ = static_cast<char>(ext[i]);
    *out = '\0';
}

std::string listingLine(const Layout& layout, const char* name, const FileStart& start) {
    return formatText("%-*s  TRACK:%02x SECTOR:%02x SIZE:%04x\r\n", layout.listingNameWidth, name,
                      static_cast<unsigned>(start.track), static_cast<unsigned>(start.sector),
                      static_cast<unsigned>(start.size));
}

std::string outputFileName(const char* name) {
    std::string fileName = name;
    for (char& byte : fileName) {
        if (byte == '/' || byte == '\\' || byte == ':') byte = '_';
    }
    if (fileName.empty() || fileName == "." || fileName == "..") return {};
    return fileName;
}

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams) {
    useBinaryStandardStreams();
    if (argc != 2) {
        put(streams.messages, formatText("Usage: %s [d88file]\r\n", argc > 0 && argv[0] ? argv[0] : ""));
        return 1;
    }
    if (!storage.image.open(argv[1])) {
        put(streams.messages, openFailureText);
        return 1;
    }
    const Run run{layout, storage, streams};
    const std::int32_t disks = storage.image.diskCount();
    for (std::int32_t disk = 0; disk < disks; ++disk) extractDisk(run, disk);
    return 0;
}
