#include "extract.h"
#include "names.h"
#include "text_output.h"

#include <algorithm>
#include <cstring>

namespace {

// File data lies in 512-byte sectors, read a sector at a time.
constexpr std::size_t fileChunk = 512;

// Copies a field of an entry up to its first space.
char* putField(char* out, const std::uint8_t* field, std::size_t width) {
    const void* space = std::memchr(field, ' ', width);
    const std::size_t length = space != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(space) - field) : width;
    std::memcpy(out, field, length);
    return out + length;
}

// One run of the flow over the disks: the program's layout and storage, and where its files and text go.
struct DiskRun {
    const Layout& layout;
    const ExtractorStorage& storage;
    Sink& sink;
    Report& report;
    const EntryFilter& filter;

    template <typename... Args>
    void note(const char* pattern, Args... args) const {
        report.note(noteLine(layout.programName, formatText(pattern, args...)));
    }
};

// Whether the read that stopped short left the bytes of a sector shorter than its chunk after
// what it counted: the reader copies them, and nothing past them.
bool shortSectorFollows(const EntryFile& file) {
    const auto chunk = file.bytes.subspan(static_cast<std::size_t>(file.bytesRead))
                           .first(std::min(fileChunk, file.bytes.size() - static_cast<std::size_t>(file.bytesRead)));
    for (const std::uint8_t byte : chunk) {
        if (byte != 0) return true;
    }
    return false;
}

// Disks in notes are counted from 1, as the options count them.
void reportWritten(const DiskRun& run, const EntryFile& file, const FileOutcome& stored) {
    const std::string fileName = quotedText(stored.fileName);
    if (stored.renamed) run.note("%s written as %s", quotedText(file.name).c_str(), fileName.c_str());
    if (stored.replacedDisk >= 0) {
        run.note("%s (disk %d, slot %d) replaces %s written from disk %d", fileName.c_str(), file.disk + 1, file.slot,
                 quotedText(stored.replacedName).c_str(), stored.replacedDisk + 1);
    }
    if (file.bytesRead < file.start.size) {
        run.note(shortSectorFollows(file) ? "%s: only %d of %d bytes could be read whole; the rest is the start of a "
                                            "short sector, then zero bytes"
                                          : "%s: only %d of %d bytes could be read; the rest is zero bytes",
                 fileName.c_str(), file.bytesRead, file.start.size);
    }
}

void reportStored(const DiskRun& run, const EntryFile& file, const FileOutcome& stored) {
    const auto notWritten = [&](const std::string& name, const char* why) {
        run.note("%s not written: %s (disk %d, slot %d)", quotedText(name).c_str(), why, file.disk + 1, file.slot);
    };
    // Whatever the sink was asked for: also when only listing.
    if (file.bytesRead == 0) {
        if (file.start.size > 0) notWritten(std::string(file.name), "its first sector cannot be read");
        return;
    }
    switch (stored.outcome) {
        case Outcome::written:
            reportWritten(run, file, stored);
            break;
        case Outcome::notRead:
        case Outcome::listOnly:
            break;
        case Outcome::unusableName:
            notWritten(std::string(file.name), "not a usable file name");
            break;
        case Outcome::isTheImage:
            notWritten(stored.fileName, "that file is the image being read");
            break;
        case Outcome::exists:
            run.note("%s exists: not replaced (disk %d, slot %d)", quotedText(stored.fileName).c_str(), file.disk + 1,
                     file.slot);
            break;
        case Outcome::failed:
            run.note("cannot write %s: %s", quotedText(stored.fileName).c_str(), printableText(stored.reason).c_str());
            break;
    }
}

// Returns whether anything of the file could be read.
bool extractEntry(const DiskRun& run, std::int32_t disk, std::int32_t slot, const char* name,
                  const FileStart& start) {
    std::uint8_t* fileBuffer = run.storage.fileBuffer;
    const auto size = static_cast<std::size_t>(start.size);
    const std::int32_t got = readFileData(run.storage.image, start, fileBuffer);
    const EntryFile file{disk, slot, name, start, {fileBuffer, size}, got};
    const FileOutcome stored = run.sink.store(file);
    if (run.report.keepsLines()) reportStored(run, file, stored);
    // The buffer is zero again for the next entry, so that a short read leaves zero bytes and
    // never bytes of an earlier file. The read stored nothing past the chunk after those it
    // counted.
    std::memset(fileBuffer, 0, std::min(size, static_cast<std::size_t>(got) + fileChunk));
    return got > 0;
}

void listDisk(const DiskRun& run, std::int32_t disk) {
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

    const std::uint8_t* decoded = nullptr;  // the last slot decoded
    FileStart start{};
    std::string line;
    const bool lines = run.report.keepsLines();
    std::int32_t listed = 0, read = 0;
    for (std::int32_t slot = layout.firstSlot; slot < layout.slotCount(); ++slot) {
        const std::uint8_t* entry = storage.directoryBuffer + 16 * slot;
        if (entry[0] == 0xFF) break;
        if (layout.skipsF9Slots && entry[0] == 0xF9) continue;
        // A run of equal slots (as the zero slots after a short directory read) is decoded once.
        if (decoded == nullptr || std::memcmp(entry, decoded, 16) != 0) {
            buildName(layout, entry, storage.nameBuffer);
            start = layout.decodeStart(entry);
            if (lines) line = listingLine(layout, storage.nameBuffer, start);
            decoded = entry;
        }
        if (run.filter && !run.filter(storage.nameBuffer)) continue;
        if (lines) run.report.listing(line);
        ++listed;
        if (extractEntry(run, disk, slot - layout.firstSlot + 1, storage.nameBuffer, start)) ++read;
    }
    // As when the image's disks are of the other layout. Only said of a whole directory.
    if (lines && !run.filter && listed > 0 && read == 0) {
        run.note("disk %d: no entry of its directory could be read in the layout of %s; d88info tells which layout "
                 "fits",
                 disk + 1, layout.programName);
    }
}

}  // namespace

std::int32_t readFileData(d88::D88Image& image, const FileStart& start, std::uint8_t* destination) {
    return image.readSectors(start.track, start.track / 2, start.track % 2, start.sector, 2, destination, start.size);
}

void buildName(const Layout& layout, const std::uint8_t* slot, char* nameBuffer) {
    char* out = putField(nameBuffer, slot, static_cast<std::size_t>(layout.nameLength));
    const std::uint8_t* ext = slot + layout.nameLength;
    if (ext[0] != ' ') *out++ = '.';
    out = putField(out, ext, 3);
    *out = '\0';
}

std::string listingLine(const Layout& layout, const char* name, const FileStart& start) {
    return formatText("%-*s  TRACK:%02x SECTOR:%02x SIZE:%04x\r\n", layout.listingNameWidth, name,
                      static_cast<unsigned>(start.track), static_cast<unsigned>(start.sector),
                      static_cast<unsigned>(start.size));
}

void extractDisk(const Layout& layout, const ExtractorStorage& storage, std::int32_t disk, Sink& sink,
                 Report& report, const EntryFilter& filter) {
    listDisk({layout, storage, sink, report, filter}, disk);
}

void reportDiskLimit(const Layout& layout, const d88::D88Image& image, Report& report) {
    if (!image.holdsMoreDisks() || !report.keepsLines()) return;
    report.note(noteLine(layout.programName, formatText("the image holds more than %d disks; only the first %d are read",
                                                        d88::D88Image::maxDisks, d88::D88Image::maxDisks)));
}

void extractImage(const Layout& layout, const ExtractorStorage& storage, Sink& sink, Report& report) {
    reportDiskLimit(layout, storage.image, report);
    const std::int32_t disks = storage.image.diskCount();
    for (std::int32_t disk = 0; disk < disks; ++disk) extractDisk(layout, storage, disk, sink, report);
}
