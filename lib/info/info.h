// d88info: what each disk of a D88 image holds, before anything is extracted from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d88_image.h"
#include "layouts.h"

// A track may record more sectors than any real format has; the map shows this many.
inline constexpr std::int32_t maxSectorsShown = 256;

enum class AnomalyKind {
    missingRecords,     // record numbers firstRecord..lastRecord, all below the track's highest
    duplicateId,        // sector repeats the ID of sector reference, which the reader finds first
    otherSizeCode,      // sector's N is not reference, the N of most of the track
    otherDataSize,      // sector's data size is not 128 x 2^N
    otherCylinderHead,  // sector's C, H are not track / 2, track mod 2
    listingCut,         // the track records more than maxSectorsShown sectors
};

struct Anomaly {
    AnomalyKind kind;
    std::int32_t sector = -1;  // by position in recorded order, 0 first
    std::int32_t reference = -1;
    std::int32_t firstRecord = 0;
    std::int32_t lastRecord = 0;
};

struct TrackInfo {
    std::int32_t track;
    std::vector<d88::SectorInfo> sectors;  // in recorded order, at most maxSectorsShown
    std::vector<Anomaly> anomalies;
};

// A directory layout that one of our extractors reads.
struct KnownLayout {
    const char* name;
    const Layout* layout;
};

inline constexpr KnownLayout knownLayouts[] = {{"lsn", &lsnLayout}, {"ts", &tsLayout}};

// A sector of the map: its track index and its position in the track's recorded order.
struct SectorPlace {
    std::int32_t track;
    std::int32_t position;
};

enum class FileState {
    whole,               // every byte of the entry's length was read
    partial,             // the read stopped at a later sector; the extractor fills the rest with zeros
    firstSectorMissing,  // nothing could be read: the extractor writes no file
    empty,               // a length of 0: the extractor writes no file
};

// One entry as the layout's extractor lists it, and what the extractor's read of it gives.
struct FileEntry {
    std::int32_t slot;
    std::string name;  // the name's bytes, as the extractor builds them
    FileStart start;
    std::int32_t bytesRead;
    std::vector<SectorPlace> sectors;  // where the bytes read lie, as far as the map shows them

    FileState state() const;
};

// What a layout that the disk fits finds there. A disk fits a layout when its directory track
// holds the layout's sectors in full and every entry up to the end mark has a name without
// control bytes and a start on a sector the layout has.
struct LayoutFiles {
    const KnownLayout* known;
    std::int32_t files;  // entries that decode, up to the end mark
    std::vector<FileEntry> entries;  // every entry its extractor lists, in slot order
    std::vector<SectorPlace> directorySectors;
};

struct DiskInfo {
    std::int32_t index = 0;
    bool readable = false;  // false when the disk's header could not be read
    std::string name;
    std::int32_t media = -1;
    std::uint32_t size = 0;
    std::vector<TrackInfo> tracks;     // the tracks present, in index order
    std::vector<LayoutFiles> layouts;  // each layout the disk fits, in the order of knownLayouts

    // The layout to run: the one whose directory lists the most files, the first on a tie;
    // nullptr when none fits.
    const LayoutFiles* guess() const;
};

std::vector<Anomaly> findAnomalies(std::int32_t track, const std::vector<d88::SectorInfo>& sectors);

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index);

// Name bytes with control bytes, the backslash and the double quote escaped.
std::string shownName(const std::string& name);
// Name bytes as our notes show them: printable ASCII as it is, every other byte as \xNN.
std::string noteName(const std::string& name);

// One entry: its name as in our notes, start, length, and whether its sectors are all there.
std::string entryText(const FileEntry& entry);
// The layout guess and the extractor to run, or that no layout fits.
std::string guessText(const DiskInfo& disk);
std::string diskText(const DiskInfo& disk);
nlohmann::ordered_json diskJson(const DiskInfo& disk);
// The one way a document is written: ASCII only, name bytes that are not UTF-8 as U+FFFD.
std::string jsonText(const nlohmann::ordered_json& value);
