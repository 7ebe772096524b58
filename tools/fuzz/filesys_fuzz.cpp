// Every file system of the table on arbitrary bytes as an image: for each disk, each row
// recognises it and, where it fits, lists every entry and reads each. What can fail: the
// recognition's shape (a volume exactly when the score is positive), every listed sector a real
// header of the disk, names and texts as the interface promises them, each read's bytes and
// state agreeing with the entry's size, and the output staying within what the disk can hold:
// an entry is never longer than a floppy of the largest kind, so the whole listing writes at most
// entries x that (cross-linked entries may each reach it).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cpm_diskdefs.h"
#include "d88_image.h"
#include "disk_sectors.h"
#include "file_system.h"
#include "fuzz_support.h"

namespace {

bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// More than the largest floppy any of these file systems formats (2.88 MB): a size a module
// takes from its own tables stays below it even where the image leaves tracks out.
constexpr std::int64_t largestFloppy = 4 << 20;

void checkEntry(DiskSectors& disk, const filesys::Entry& entry) {
    fuzz::check(!entry.name.empty(), "every entry has a name");
    for (const std::string& folder : entry.folder) fuzz::check(!folder.empty(), "every folder has a name");
    for (const auto& [key, value] : entry.facts) {
        fuzz::check(!key.empty() && printable(key) && printable(value), "facts in printable ASCII");
    }
    for (const std::string& phrase : entry.damage) fuzz::check(!phrase.empty() && printable(phrase), "damage in printable ASCII");
    fuzz::check(entry.size >= 0 && entry.size <= largestFloppy, "an entry's size within what a disk holds");
    for (const SectorPlace& place : entry.sectors) {
        fuzz::check(place.track >= 0 && place.track < d88::D88Image::trackCount, "a listed sector's track is the disk's");
        fuzz::check(place.position >= 0 && static_cast<std::size_t>(place.position) < disk.track(place.track).size(),
                    "a listed sector is a header of its track");
    }
}

void checkRead(const filesys::Entry& entry, const filesys::FileRead& read) {
    fuzz::check(read.bytesRead >= 0 && read.bytesRead <= entry.size, "bytesRead within the size");
    switch (read.state) {
    case filesys::ReadState::whole:
        fuzz::check(read.bytesRead == entry.size, "a whole read reads the size");
        [[fallthrough]];
    case filesys::ReadState::partial:
        fuzz::check(read.bytes.size() == static_cast<std::size_t>(entry.size), "the bytes of a read are the size");
        break;
    case filesys::ReadState::firstSectorMissing:
        fuzz::check(read.bytes.empty() && read.bytesRead == 0, "nothing of a missing file");
        break;
    case filesys::ReadState::empty:
        fuzz::check(read.bytes.empty() && read.bytesRead == 0, "nothing of an empty file");
        break;
    }
}

void checkFileSystem(DiskSectors& disk, const filesys::FileSystem& system, const filesys::Options& options) {
    filesys::Recognition recognition = system.recognise(disk, options);
    const filesys::Fit& fit = recognition.fit;
    fuzz::check(fit.score >= 0, "a score is never negative");
    fuzz::check((recognition.volume != nullptr) == (fit.score > 0), "a volume exactly when the disk fits");
    fuzz::check(printable(fit.evidence) && printable(fit.variant), "evidence and variant in printable ASCII");
    if (!recognition.volume) return;
    // Each entry within largestFloppy bounds the listing's output by entries x that.
    for (const filesys::Entry& entry : recognition.volume->list()) {
        checkEntry(disk, entry);
        checkRead(entry, recognition.volume->read(entry));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d88::D88Image image;
    image.openBytes(data, size);
    static const std::vector<filesys::DiskDef> definitions = filesys::parseDiskdefs(filesys::builtinDiskdefs()).definitions;
    // Forcing a CP/M definition lets damaged directories fit weakly: one definition an input,
    // picked by the first byte of its first disk's name (the seeds' 0 picks the first).
    filesys::Options forced;
    if (!definitions.empty() && size > 0) forced.cpmDefinition = definitions[data[0] % definitions.size()].name;
    // Later disks of an image repeat what the first ones exercise.
    const std::int32_t disks = std::min(image.diskCount(), 4);
    for (std::int32_t index = 0; index < disks; ++index) {
        DiskSectors disk(image, index);
        for (const filesys::FileSystem& system : filesys::fileSystems()) {
            checkFileSystem(disk, system, {});
            if (std::string(system.name) == "cpm") checkFileSystem(disk, system, forced);
        }
    }
    return 0;
}
