// The layouts of d88lsn and d88ts. Their directory is read as the layout's extractor reads it
// (the same one readSectors of the same sectors) and its entries are those the extractor's own
// flow lists, with what its read of each file gives, so that a read here gives exactly the bytes
// the extractor writes.
//
// Neither layout writes a signature, so a fit rests on the directory alone, on what noise does
// not give (a disk of random bytes has its end mark nowhere near, and barely one slot in 50,000
// with eleven printable name bytes):
//   plain (50): the whole directory reads, every entry up to the end mark (or the directory's end)
//       has a printable name that is not all blanks and a start on a sector the layout has, and at
//       least one file reads;
//   weak (10): the same, but no file reads (or the directory is empty, its end mark in a slot of
//       one fill byte); or the directory is damaged (a sector that cannot be read, or odd entries)
//       but the extractor takes a file from it, and every entry listed is one that a real
//       directory holds, give or take a byte.
#include "extractor_layouts.h"

#include <algorithm>
#include <cstring>

#include "extract.h"
#include "text_output.h"

namespace filesys {
namespace {

// How far a directory slot is from what a real entry of the layout holds: the control bytes in
// its name; more than any name has when the name is all blanks or its start is on no sector the
// layout has.
std::int32_t oddBytes(const Layout& layout, const std::uint8_t* entry) {
    constexpr std::int32_t noEntry = 1 << 8;
    int control = 0;
    bool blank = true;
    for (std::int32_t i = 0; i < layout.nameLength + 3; ++i) {
        if (entry[i] < 0x20 || entry[i] == 0x7F) ++control;
        if (entry[i] != ' ') blank = false;
    }
    if (blank) return noEntry;
    const FileStart start = layout.decodeStart(entry);
    const bool placed = start.track < d88::D88Image::trackCount && start.sector >= layout.fileRange.first &&
                        start.sector <= layout.fileRange.last;
    return placed ? control : noEntry;
}

// Reads the layout's directory as its extractor does: the same one readSectors of the same
// sectors, into buffer, zero past what it gives. Returns the bytes read, those of the chunks that
// arrived whole; a short sector where the read stops leaves its bytes after them, as it does for
// the extractor.
std::int32_t readDirectory(d88::D88Image& image, const Layout& layout, std::vector<std::uint8_t>& buffer) {
    const std::int32_t track = layout.directoryTrack;
    buffer.assign(static_cast<std::size_t>(layout.directoryBufferSize), 0);
    image.setSectorRange(layout.directoryRange.first, layout.directoryRange.last);
    return image.readSectors(track, track / 2, track % 2, layout.directorySector, layout.directorySizeCode,
                             buffer.data(), layout.directoryBytes);
}

struct EntryCount {
    std::int32_t files = 0;   // up to the end mark
    std::int32_t odd = 0;     // of them, those no real directory holds
    std::int32_t nearly = 0;  // of them, those a real directory holds, give or take a byte
    bool endMarkFill = false;  // the end mark stands in a slot of one fill byte
    // Whether the slots counted allow a fit: none odd, or every one nearly right. Once neither
    // holds, no later slot brings it back, so the count stops there.
    bool fits() const { return odd == 0 || nearly == files; }
};

EntryCount countFiles(const Layout& layout, const std::vector<std::uint8_t>& directory) {
    EntryCount count;
    for (std::int32_t slot = layout.firstSlot; slot < layout.directoryBytes / 16 && count.fits(); ++slot) {
        const std::uint8_t* entry = directory.data() + 16 * slot;
        if (entry[0] == 0xFF) {
            count.endMarkFill = std::all_of(entry + 2, entry + 16, [&](std::uint8_t byte) { return byte == entry[1]; });
            break;
        }
        if (layout.skipsF9Slots && entry[0] == 0xF9) continue;
        const std::int32_t odd = oddBytes(layout, entry);
        if (odd > 0) ++count.odd;
        if (odd <= 1) ++count.nearly;
        ++count.files;
    }
    return count;
}

// What the extraction flow finds of each entry it lists.
struct Listed {
    std::int32_t slot;
    std::string name;
    FileStart start;
    std::int32_t bytesRead;
};

// Keeps what the extraction flow finds of each entry it lists, and makes no file.
class EntryList : public Sink {
public:
    FileOutcome store(const EntryFile& file) override {
        entries.push_back({file.slot, std::string(file.name), file.start, file.bytesRead});
        return {};  // nothing stored, so the flow has nothing to note
    }
    std::vector<Listed> entries;
};

class NoText : public Report {
public:
    void listing(std::string_view) override {}
    void note(const std::string&) override {}
    bool keepsLines() const override { return false; }
};

// Storage for either layout, zero at the start as the flow wants it, and left so by it; one a
// thread, for the programs that inspect images side by side.
struct FlowStorage {
    std::uint8_t directory[std::max(lsnLayout.directoryBufferSize, tsLayout.directoryBufferSize)];
    std::uint8_t file[std::max(lsnLayout.fileBufferSize, tsLayout.fileBufferSize)];
    char name[std::max(lsnLayout.nameBufferSize(), tsLayout.nameBufferSize())];
};

FlowStorage& flowStorage() {
    static thread_local FlowStorage storage{};
    return storage;
}

// Every entry that the layout's extractor lists, with what its read of the file gives: the
// extractors' own flow, run on the disk with nothing written.
std::vector<Listed> listEntries(d88::D88Image& image, const Layout& layout, std::int32_t disk) {
    FlowStorage& storage = flowStorage();
    EntryList list;
    NoText noText;
    extractDisk(layout, {image, storage.directory, storage.file, storage.name}, disk, list, noText);
    return std::move(list.entries);
}

// The sectors that a readSectors run of count sectors from (track, r) reads, stepping as the
// reader steps (nextInRun), from the extractors' cylinder and head of the track.
std::vector<SectorPlace> runPlaces(DiskSectors& disk, std::int32_t track, std::int32_t r, std::int32_t n,
                                   d88::SectorRange range, std::int32_t count) {
    std::vector<SectorPlace> places;
    d88::RunPosition at{track, track / 2, track % 2, r};
    for (std::int32_t i = 0; i < count && at.track < d88::D88Image::trackCount; ++i) {
        const std::int32_t position = disk.positionOf(at.track, at.c, at.h, at.r, n);
        if (position >= 0) places.push_back({at.track, position});
        at = d88::nextInRun(at, range);
    }
    return places;
}

}  // namespace

std::vector<SectorPlace> layoutFileSectors(DiskSectors& disk, const Layout& layout, const FileStart& start,
                                           std::int32_t bytesRead) {
    return runPlaces(disk, start.track, start.sector, 2, layout.fileRange, (bytesRead + 511) / 512);
}

namespace {

class LayoutVolume : public Volume {
public:
    LayoutVolume(DiskSectors& disk, const Layout& layout, std::vector<Listed> listed)
        : disk(disk), layout(layout), listed(std::move(listed)) {}

    std::vector<Entry> list() override {
        std::vector<Entry> entries;
        entries.reserve(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Listed& one = listed[i];
            Entry entry;
            entry.name = one.name;
            entry.size = one.start.size;
            // The sectors the read went through, as the extractors read 512-byte chunks of it.
            entry.sectors = layoutFileSectors(disk, layout, one.start, one.bytesRead);
            entry.start = static_cast<std::uint32_t>(i);
            entry.slot = one.slot;
            entry.location = {{"track", one.start.track}, {"sector", one.start.sector}};
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    FileRead read(const Entry& entry) override {
        FileRead result;
        if (entry.start >= listed.size()) return result;
        const FileStart& start = listed[entry.start].start;
        d88::D88Image& image = disk.reader();
        if (start.size == 0 || !image.selectDisk(disk.disk())) {
            result.state = start.size == 0 ? ReadState::empty : ReadState::firstSectorMissing;
            return result;
        }
        image.setSectorRange(layout.fileRange.first, layout.fileRange.last);
        // The bytes the extractor writes: where the read stops at a short sector, the start of
        // that sector follows the bytes read, then zero bytes.
        result.bytes.assign(static_cast<std::size_t>(start.size), 0);
        result.bytesRead = readFileData(image, start, result.bytes.data());
        result.state = probe(entry).state;
        if (result.bytesRead == 0) result.bytes.clear();
        return result;
    }

    FileRead probe(const Entry& entry) override {
        FileRead result;
        if (entry.start >= listed.size()) return result;
        const Listed& one = listed[entry.start];
        result.bytesRead = one.bytesRead;
        result.state = one.start.size == 0    ? ReadState::empty
                       : one.bytesRead == 0   ? ReadState::firstSectorMissing
                       : one.bytesRead < one.start.size ? ReadState::partial
                                                        : ReadState::whole;
        return result;
    }

    std::vector<SectorPlace> tableSectors() override {
        const std::int32_t sectors = layout.directoryBytes / (128 << layout.directorySizeCode);
        return runPlaces(disk, layout.directoryTrack, layout.directorySector, layout.directorySizeCode,
                         layout.directoryRange, sectors);
    }

private:
    DiskSectors& disk;
    const Layout& layout;
    std::vector<Listed> listed;
};

Recognition recogniseLayout(const Layout& layout, DiskSectors& disk) {
    d88::D88Image& image = disk.reader();
    if (!image.selectDisk(disk.disk())) return {};
    std::vector<std::uint8_t> directory;
    const bool whole = readDirectory(image, layout, directory) == layout.directoryBytes;
    const EntryCount count = countFiles(layout, directory);
    // Neither fit below can hold: the extractor's listing would change nothing.
    if (!(whole && count.odd == 0) && count.nearly != count.files) return {};
    // Zero bytes (nothing read, not even the start of a short sector): every slot is an entry of
    // length 0, which gives no file.
    if (std::all_of(directory.begin(), directory.end(), [](std::uint8_t byte) { return byte == 0; })) return {};
    std::vector<Listed> entries = listEntries(image, layout, disk.disk());
    const std::int32_t read = static_cast<std::int32_t>(
        std::count_if(entries.begin(), entries.end(), [](const Listed& entry) { return entry.bytesRead > 0; }));
    Fit fit;
    if (whole && count.odd == 0) {
        if (read > 0) {
            fit.score = Fit::plain;
            fit.evidence = formatText("%d entries check out, %d of them read", count.files, read);
        } else if (count.files > 0 || count.endMarkFill) {
            fit.score = Fit::weak;
            fit.evidence = count.files > 0 ? formatText("%d entries check out, none reads", count.files)
                                           : std::string("an empty directory");
        }
    } else if (read > 0 && count.nearly == count.files) {
        // A damaged directory that the extractor takes files from: neither an odd entry nor a
        // directory sector that cannot be read hides such a disk, when every entry is one a
        // real directory holds, give or take a byte.
        fit.score = Fit::weak;
        fit.evidence = formatText("a damaged directory: %d entries, %d with a byte no real entry holds, %d read",
                                  count.files, count.odd, read);
    }
    if (!fit) return {};
    fit.files = count.files;
    fit.oddEntries = count.odd;
    return {std::move(fit), std::make_unique<LayoutVolume>(disk, layout, std::move(entries))};
}

}  // namespace

const FileSystem lsnFileSystem{
    "lsn", "the directory that d88lsn reads",
    [](DiskSectors& disk, const Options&) { return recogniseLayout(lsnLayout, disk); }, lsnLayout.programName};

const FileSystem tsFileSystem{
    "ts", "the directory that d88ts reads",
    [](DiskSectors& disk, const Options&) { return recogniseLayout(tsLayout, disk); }, tsLayout.programName};

}  // namespace filesys
