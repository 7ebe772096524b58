// d88info: what each disk of a D88 image holds, before anything is extracted from it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d88_image.h"
#include "file_system.h"
#include "names.h"

// A track may record more sectors than any real format has; the map shows this many.
inline constexpr std::int32_t maxSectorsShown = 256;

enum class AnomalyKind {
    missingRecords,     // record numbers firstRecord..lastRecord, all below the track's highest
    duplicateId,        // sector repeats the ID of sector reference, which the reader finds first
    otherSizeCode,      // sector's N is not reference, the N of most of the track
    otherDataSize,      // sector's data size is not 128 x 2^N
    otherCylinderHead,  // sector's C, H are not track / 2, track mod 2
    listingCut,         // the track records more than maxSectorsShown sectors
    notReached,         // a lookup of sector's ID finds nothing: a header before it ends the search
    dataCut,            // sector's data runs past the end of the file: reference bytes of it are there
    headersCut,         // the file ends inside the header that would follow the track's last
    dumpStatus,         // the dump recorded status reference for the sector's read (not 0)
    deletedMark,        // the sector carries the deleted-data mark
    otherCount,         // sector's count of the track's sectors is not reference, the first header's
    swappedCount,       // the track's count reads right only byte-swapped: reference sectors
    headersPastCount,   // sector's count ends the walk, and reference more headers follow it before
                        // the next track or the disk's end
};

// The track table's entries under a header of this size: 160 under the older 672-byte header
// (its entries 160-163 are the first sector's bytes), else all of them.
inline std::int32_t trackEntriesOf(std::int32_t headerSize) {
    return headerSize == 0x2A0 ? 160 : d88::D88Image::trackCount;
}

// A sector recorded in FM (single density), as bit 6 of its density byte says.
inline bool isFm(const d88::SectorInfo& sector) { return (sector.density & 0x40) != 0; }

inline constexpr std::size_t anomalyKinds = static_cast<std::size_t>(AnomalyKind::headersPastCount) + 1;

struct Anomaly {
    AnomalyKind kind;
    std::int32_t sector = -1;  // by position in recorded order, 0 first
    std::int32_t reference = -1;
    std::int32_t firstRecord = 0;
    std::int32_t lastRecord = 0;
    // Sectors in a row from sector that it stands for, each with this same anomaly (a track of
    // blank headers records hundreds of them).
    std::int32_t count = 1;
};

// A sector of the report: its disk (from 0), its track, its place in the track's recorded order.
struct HeaderPlace {
    std::int32_t disk;
    std::int32_t track;
    std::int32_t sector;
};

// Sectors of a track whose headers an earlier track of the image (of any disk) walked through
// too: they are described there once, and referred to here, so that a report grows with the
// image however many tracks share a chain of headers.
struct SharedRun {
    std::int32_t first;  // place in this track
    std::int32_t count;
    HeaderPlace from;    // where the first of them is described
};

struct TrackInfo {
    std::int32_t track;
    std::int32_t cylinder, head;  // what the disk's indexing of tracks gives it
    std::vector<d88::SectorInfo> sectors;  // in recorded order, at most maxSectorsShown
    std::vector<Anomaly> anomalies;        // of the sectors described here
    std::vector<SharedRun> shared;         // in place order
    // A track of the disk inside whose headers and data this one starts (its own walk), or -1.
    std::int32_t overlaps = -1;

    // The run that holds the sector at this place, or nullptr when the sector is described here.
    const SharedRun* sharedRunAt(std::int32_t place) const;
    // How many sectors in a row from the one at place, described here, hold its ID and data
    // size: every report shows them once.
    std::int32_t sameIdRun(std::int32_t place) const;
};

// What the track table states for a track that is not present.
enum class TableEntry {
    none,        // 0: no track
    pastDisk,    // beyond the disk's size: the reader does not look there
    pastFile,    // past the end of the file: no header there
};

// The meaning of a sector's status byte, as the PC-98 BIOS reports a read; "" for no known one.
const char* statusMeaning(std::uint8_t status);
// The disk type the media byte names, or nullptr for none.
const char* mediaName(std::int32_t media);

// What the dump marked among some sectors: a status other than 0, or the deleted-data mark.
struct DumpMarks {
    std::int32_t sectors = 0;  // marked ones
    std::int32_t deleted = 0;  // of them, those with the deleted-data mark
    std::vector<std::pair<std::uint8_t, std::int32_t>> statuses;  // status -> sectors, by status

    void add(const d88::SectorInfo& sector);
};

struct AbsentTrack {
    std::int32_t track;
    TableEntry entry;
};

// One entry of a file system that fits the disk, and what a read of it gives.
struct FileEntry {
    filesys::Entry entry;
    filesys::ReadState state = filesys::ReadState::empty;
    std::int64_t bytesRead = 0;
    DumpMarks marks;                // of its sectors
    std::int32_t sharedSectors = 0;  // of its sectors, those another entry holds too (cross-linked)
};

// A file system that the disk fits, and what it finds there: every entry it lists, in its order.
struct LayoutFiles {
    const filesys::FileSystem* system;
    filesys::Fit fit;
    std::int32_t files;  // the files its directory counts
    std::vector<FileEntry> entries;
    std::vector<filesys::SectorPlace> directorySectors;
    std::int32_t crossLinked = 0;  // entries that share a sector with another
};

// What the file system's fit says: "MS-DOS FAT12, 2HD (fit 100: a boot sector ...)".
std::string fitText(const LayoutFiles& fit);

struct DiskInfo {
    std::int32_t index = 0;  // from 0; every report counts disks from 1
    bool readable = false;  // false when the disk's header could not be read
    std::string name;
    std::int32_t media = -1;
    std::uint8_t protect = 0;  // the write-protect byte
    // 688, or 672 for the older header of 160 track entries, told by the track table: where its
    // first track starts, else where its unused entries point.
    std::int32_t headerSize = 0x2B0;
    // Single-sided media whose tracks more often match their C with H 0 at entry C than at C x 2 + H.
    bool byCylinder = false;
    std::string contentSha1;  // of the sector data a lookup reaches, as d88info(1) defines it
    std::uint32_t size = 0;
    std::uint64_t start = 0;   // where its header lies in the image
    bool plausible = false;    // its header is one that a D88 image holds
    bool cutOff = false;       // the file ends before the size its header states
    std::vector<TrackInfo> tracks;     // the tracks present, in index order
    std::vector<AbsentTrack> absent;   // the table's entries that give no track, but 0 and the disk's end
    std::vector<LayoutFiles> layouts;  // each file system the disk fits, in the table's order

    // Write-protected when the byte is not 0: some tools write other values than 0x10.
    bool writeProtected() const { return protect != 0; }
    std::int32_t trackEntries() const { return trackEntriesOf(headerSize); }

    // The file system to read it in: the one of the highest fit, the first in the table on a
    // tie; nullptr when none fits.
    const LayoutFiles* guess() const;
};

// What the image as a whole is, by its size and its disk headers.
struct ImageInfo {
    std::uint64_t fileSize = 0;
    std::int32_t disks = 0;
    bool moreDisks = false;       // more disk headers follow the last disk the reader indexes
    std::uint64_t claimedEnd = 0;  // where the last disk indexed ends, by the sizes its headers state
    bool d88 = false;             // it holds a disk header, and the first is one of a D88 image

    bool cutOff() const { return claimedEnd > fileSize; }
    // Bytes after the last disk that no disk header claims.
    std::uint64_t bytesPast() const { return disks > 0 && !moreDisks && claimedEnd < fileSize ? fileSize - claimedEnd : 0; }
};

// The image as a whole: its size against what its disk headers claim.
ImageInfo inspectImageHeaders(d88::D88Image& image);
// The extractors' one note for an image that holds no disk or is no D88 image, CR LF included;
// empty for a D88 image.
std::string notD88Note(const char* programName, std::string_view path, const ImageInfo& image);

// Every header described so far in the image's report: a later track that walks through it
// refers to it. What a track describes is kept as runs of headers in a row on its chain, and
// only every sampleStep-th header of a run (and its last) is looked up by position: a later
// track that walks into a run meets one of these within sampleStep headers, since chains go on
// alike once they meet, and the headers before it are matched by walking the run again. So a
// report that lists millions of headers keeps a few bytes for each sampleStep of them.
class HeaderPlaces {
public:
    static constexpr std::int32_t sampleStep = 16;

    // The runs of the track's headers (at positions, as listed in sectors) that earlier tracks
    // described; the others are described here from now on.
    std::vector<SharedRun> share(const d88::D88Image& image, const std::vector<d88::SectorInfo>& sectors,
                                 const std::vector<std::uint64_t>& positions, std::int32_t disk, std::int32_t track);

    // How far the description has got: the runs described so far.
    std::uint32_t mark() const { return static_cast<std::uint32_t>(runs.size()); }
    // Until the next call, share meets no header of the runs from one mark to the other, as if
    // they had not been described: a report of a disk among those described already.
    void hide(std::uint32_t from, std::uint32_t to) { hidden = {from, to}; }
    // Forgets the runs described since the mark, at a cost of their samples.
    void rollBack(const d88::D88Image& image, std::uint32_t mark);

private:
    struct Run {
        HeaderPlace first;
        std::int32_t length;
        std::uint32_t samples;  // where its samples begin in samplePositions
    };
    // The run and the place in it of the sample at position, or none.
    std::uint32_t sampleAt(std::uint64_t position) const;
    void addSample(std::uint64_t position, std::uint32_t runAndPlace);
    // Positions of the run's headers from place first to last (at most sampleStep + 1 of them),
    // walked again, into positions; returns how many.
    std::int32_t runPositions(const d88::D88Image& image, const Run& run, std::int32_t first, std::int32_t last,
                              std::uint64_t* positions) const;
    void describe(const std::vector<std::uint64_t>& positions, std::int32_t begin, std::int32_t end, std::int32_t disk,
                  std::int32_t track);

    bool isHidden(std::uint32_t runAndPlace) const {
        return (runAndPlace >> 9) >= hidden.first && (runAndPlace >> 9) < hidden.second;
    }
    void removeSample(std::uint64_t position, std::uint32_t runAndPlace);

    std::vector<Run> runs;
    std::vector<std::uint32_t> samplePositions;  // of each run's samples, in order
    // position + 1 << 32 | run << 9 | place in it; 0 for a free slot. Open addressing: a position
    // is in one slot but while its run is hidden and described again.
    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
    std::pair<std::uint32_t, std::uint32_t> hidden{0, 0};  // the runs share does not meet
    // Room that share uses for a track, kept from one to the next: its chain of header
    // positions, and the run and place found for each of its headers.
    std::vector<std::uint64_t> chain;
    std::vector<std::uint32_t> found;
};

// The headers of every disk of an image described once, for reports of its disks in any order
// (the page asks for one disk at a time): each report costs its disk alone, and is the one
// inspectDiskOfImage gives.
class ImagePlaces {
public:
    DiskInfo inspect(d88::D88Image& image, std::int32_t index);

private:
    HeaderPlaces places;
    std::vector<std::uint32_t> diskMarks;  // the mark before each disk, and after the last; empty before a report
};

// What the dump marked among the sectors that a file's read went through.
DumpMarks fileDumpMarks(const DiskInfo& disk, const std::vector<filesys::SectorPlace>& sectors);
// What a read of the entry gives, in the report's words: "whole", "partial", ...
const char* stateName(filesys::ReadState state);

// What a report finds of a disk besides its header and its tracks as listed. Without the content
// hash only a byte of each sector is read (to tell whether a lookup reaches it); without
// anomalies and the content hash no sector is read.
struct Findings {
    bool anomalies = true;    // each track's anomalies, the runs of headers it shares, its overlap
    bool contentHash = true;
    bool layouts = true;      // each file system that fits, with its entries
};
// The disk's structure alone: its anomalies, no content hash and no layouts.
inline constexpr Findings structureOnly{true, false, false};

// The disk as the reader's lookups find it. Disks are inspected in order, with the same starts.
// The file systems are asked with the options given (a user's CP/M definitions).
DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index, HeaderPlaces& described,
                     Findings findings = {}, const filesys::Options& options = {});
DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index, const filesys::Options& options = {},
                     Findings findings = {});
// The disk as d88info reports it among the image's disks: those before it described first.
DiskInfo inspectDiskOfImage(d88::D88Image& image, std::int32_t index);
// Each disk of the image in order, as inspectDisk without content finds it among the image's
// disks, but of the anomalies only those that are damage and no track's overlap: what
// damageLines and a copy of its sectors need, in less time.
void inspectDamage(d88::D88Image& image, const std::function<void(const DiskInfo&)>& each);

// The names the reports show: escapedText with the front end's decoder, so decoded Shift_JIS in
// the output's text and every other byte as \xNN. JSON and pictures take a UTF-8 decoder.

// What the report's problems say of a disk's structure, one line each as d88info shows it after
// "! " ("track 03: sector 5 (...): only 10 of its 256 data bytes are in the file"): the header,
// the table's entries and the sectors a lookup cannot read as the header describes them. What the
// dump recorded (statuses, deleted marks, IDs, sizes) is not damage.
std::vector<std::string> damageLines(const DiskInfo& disk);
// The same of the image as a whole: its size against what its disk headers claim.
std::vector<std::string> damageLines(const ImageInfo& image);

// The image's line: its disk count, then a line for each of its problems.
std::string imageText(const ImageInfo& image, const std::string& path);
// The image's members before its disks: "image", "size" and "problems".
nlohmann::ordered_json imageJson(const ImageInfo& image, const std::string& path);
// How the dump marked them: each status with its meaning and sectors, then the deleted mark's sectors.
nlohmann::ordered_json dumpMarksJson(const DumpMarks& marks);
// One entry: its name, start, length, and whether its sectors are all there.
std::string entryText(const FileEntry& entry, const CharacterDecoder& decoder = {});
// The layout guess and the extractor to run, or that no layout fits.
std::string guessText(const DiskInfo& disk);
std::string diskText(const DiskInfo& disk, const CharacterDecoder& decoder = {});
// Where a report's text goes, a part at a time.
using TextOutput = std::function<void(const std::string& part)>;
// The same text, handed to out a track at a time.
void writeDiskText(const DiskInfo& disk, const CharacterDecoder& decoder, const TextOutput& out);
// diskJson's document as text, handed to out a track at a time.
void writeDiskJson(const DiskInfo& disk, const CharacterDecoder& decoder, const TextOutput& out);
nlohmann::ordered_json diskJson(const DiskInfo& disk, const CharacterDecoder& decoder = {});
// The one way a document is written: ASCII only, bytes that are not UTF-8 as U+FFFD. The value
// is released (see json_text.h).
std::string jsonText(nlohmann::ordered_json&& value);
