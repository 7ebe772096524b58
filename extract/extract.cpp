#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

void put(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    const int length = std::snprintf(nullptr, 0, pattern, args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.pop_back();
    return text;
}

// Returns an empty text on success, else why the file could not be written.
std::string writeOutputFile(const std::string& fileName, const std::uint8_t* data,
                            std::size_t size) {
    std::FILE* output = std::fopen(fileName.c_str(), "wb");
    if (output == nullptr) return std::strerror(errno);
    const bool written = std::fwrite(data, 1, size, output) == size;
    const int writeError = errno;
    const bool closed = std::fclose(output) == 0;
    if (!written) return std::strerror(writeError);
    if (!closed) return std::strerror(errno);
    return {};
}

void extractFile(const Layout& layout, const ExtractorStorage& storage, const char* name,
                 const FileStart& start, std::int32_t disk, std::int32_t slot) {
    // Cleared so that a short read leaves zero bytes, never bytes of an earlier file.
    std::memset(storage.fileBuffer, 0, static_cast<std::size_t>(start.size));
    const std::int32_t got =
        storage.image.readSectors(start.track, start.track / 2, start.track % 2, start.sector, 2,
                                  storage.fileBuffer, start.size);
    if (got == 0) return;

    const std::string fileName = outputFileName(name);
    if (fileName.empty()) {
        put(stderr, format("%s: \"%s\" not written: not a usable file name (disk %d, slot %d)\r\n",
                           layout.programName, name, disk, slot));
        return;
    }
    const std::string error =
        writeOutputFile(fileName, storage.fileBuffer, static_cast<std::size_t>(start.size));
    if (!error.empty()) {
        put(stderr, format("%s: cannot write \"%s\": %s\r\n", layout.programName,
                           fileName.c_str(), error.c_str()));
    } else if (got < start.size) {
        put(stderr, format("%s: \"%s\": only %d of %d bytes could be read; the rest is zero bytes\r\n",
                           layout.programName, fileName.c_str(), got, start.size));
    }
}

void extractDisk(const Layout& layout, const ExtractorStorage& storage, std::int32_t disk) {
    D88Image& image = storage.image;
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
        put(stdout, listingLine(layout, storage.nameBuffer, start));
        extractFile(layout, storage, storage.nameBuffer, start, disk, slot);
    }
}

}  // namespace

void useBinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void buildName(const Layout& layout, const std::uint8_t* slot, char* nameBuffer) {
    char* out = nameBuffer;
    for (std::int32_t i = 0; i < layout.nameLength && slot[i] != ' '; ++i) *out++ = static_cast<char>(slot[i]);
    const std::uint8_t* ext = slot + layout.nameLength;
    if (ext[0] != ' ') *out++ = '.';
    for (int i = 0; i < 3 && ext[i] != ' '; ++i) *out++ = static_cast<char>(ext[i]);
    *out = '\0';
}

std::string listingLine(const Layout& layout, const char* name, const FileStart& start) {
    return format("%-*s  TRACK:%02x SECTOR:%02x SIZE:%04x\r\n", layout.listingNameWidth, name,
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

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv) {
    useBinaryStandardStreams();
    if (argc != 2) {
        put(stderr, format("Usage: %s [d88file]\r\n", argc > 0 && argv[0] ? argv[0] : ""));
        return 1;
    }
    if (!storage.image.open(argv[1])) {
        put(stderr, openFailureText);
        return 1;
    }
    const std::int32_t disks = storage.image.diskCount();
    for (std::int32_t disk = 0; disk < disks; ++disk) extractDisk(layout, storage, disk);
    return 0;
}
