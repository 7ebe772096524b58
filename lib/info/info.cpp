#include "info.h"

#include <algorithm>
#include <array>
#include <bit>

#include "extract.h"
#include "text_output.h"

namespace {

using Json = nlohmann::ordered_json;

std::string counted(std::int64_t count, const char* noun) {
    return formatText("%lld %s%s", static_cast<long long>(count), noun, count == 1 ? "" : "s");
}

// 128 x 2^N; N from the file may be far too large for any data size to match.
std::uint64_t sizeForCode(std::uint8_t n) {
    return n < 32 ? std::uint64_t{128} << n : UINT64_MAX;
}

std::string sizeForCodeText(std::uint8_t n) {
    return n < 32 ? std::to_string(sizeForCode(n)) : formatText("128 x 2^%u", unsigned{n});
}

std::uint32_t idKey(const d88::SectorInfo& sector) {
    return std::uint32_t{sector.c} << 24 | std::uint32_t{sector.h} << 16 |
           std::uint32_t{sector.r} << 8 | sector.n;
}

// For each sector, the position of the first sector with its ID: its own when it is the first.
// A hash table with open addressing, at most half full: few comparisons, whatever the track.
std::vector<std::int32_t> firstPositions(const std::vector<d88::SectorInfo>& sectors) {
    const std::size_t slots = std::bit_ceil(2 * sectors.size());
    std::vector<std::int32_t> table(slots, -1);  // positions; -1 for a free slot
    std::vector<std::int32_t> first(sectors.size());
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const std::uint32_t id = idKey(sectors[i]);
        std::size_t slot = (id * 2654435761u) & (slots - 1);
        while (table[slot] >= 0 && idKey(sectors[static_cast<std::size_t>(table[slot])]) != id) {
            slot = (slot + 1) & (slots - 1);
        }
        if (table[slot] < 0) table[slot] = static_cast<std::int32_t>(i);
        first[i] = table[slot];
    }
    return first;
}

std::uint8_t usualSizeCode(const std::vector<d88::SectorInfo>& sectors) {
    std::array<int, 256> counts{};
    for (const d88::SectorInfo& sector : sectors) ++counts[sector.n];
    std::uint8_t usual = sectors.front().n;  // a tie goes to the size code recorded first
    for (const d88::SectorInfo& sector : sectors) {
        if (counts[sector.n] > counts[usual]) usual = sector.n;
    }
    return usual;
}

// Whether a directory slot holds what a real entry of the layout would.
bool plausibleEntry(const Layout& layout, const std::uint8_t* entry) {
    for (std::int32_t i = 0; i < layout.nameLength + 3; ++i) {
        if (entry[i] < 0x20 || entry[i] == 0x7F) return false;
    }
    const FileStart start = layout.decodeStart(entry);
    return start.track < d88::D88Image::trackCount && start.sector >= layout.fileRange.first &&
           start.sector <= layout.fileRange.last;
}

std::string idText(const d88::SectorInfo& sector) {
    return formatText("%02x %02x %02x %02x", unsigned{sector.c}, unsigned{sector.h},
                      unsigned{sector.r}, unsigned{sector.n});
}

std::string anomalyText(const TrackInfo& track, const Anomaly& anomaly) {
    if (anomaly.kind == AnomalyKind::missingRecords) {
        if (anomaly.firstRecord == anomaly.lastRecord) {
            return formatText("R %02x missing", static_cast<unsigned>(anomaly.firstRecord));
        }
        return formatText("R %02x-%02x missing", static_cast<unsigned>(anomaly.firstRecord),
                          static_cast<unsigned>(anomaly.lastRecord));
    }
    if (anomaly.kind == AnomalyKind::listingCut) {
        return formatText("more than %d sectors; the first %d are shown", maxSectorsShown,
                          maxSectorsShown);
    }
    const d88::SectorInfo& sector = track.sectors[static_cast<std::size_t>(anomaly.sector)];
    const std::string where = formatText("sector %d (%s): ", anomaly.sector + 1, idText(sector).c_str());
    switch (anomaly.kind) {
        case AnomalyKind::duplicateId:
            return where + formatText("same ID as sector %d", anomaly.reference + 1);
        case AnomalyKind::otherSizeCode:
            return where + formatText("N differs from the track's %02x",
                                      static_cast<unsigned>(anomaly.reference));
        case AnomalyKind::otherDataSize:
            return where + formatText("%s, not %s", counted(sector.dataSize, "data byte").c_str(),
                                      sizeForCodeText(sector.n).c_str());
        default:
            return where + formatText("C H differ from %02x %02x", static_cast<unsigned>(track.track / 2),
                                      static_cast<unsigned>(track.track % 2));
    }
}

const char* anomalyName(AnomalyKind kind) {
    switch (kind) {
        case AnomalyKind::missingRecords: return "missingRecords";
        case AnomalyKind::duplicateId: return "duplicateId";
        case AnomalyKind::otherSizeCode: return "otherSizeCode";
        case AnomalyKind::otherDataSize: return "otherDataSize";
        case AnomalyKind::otherCylinderHead: return "otherCylinderHead";
        case AnomalyKind::listingCut: return "listingCut";
    }
    return "";
}

Json anomalyJson(const Anomaly& anomaly) {
    Json json;
    json["kind"] = anomalyName(anomaly.kind);
    if (anomaly.sector >= 0) json["sector"] = anomaly.sector;
    if (anomaly.kind == AnomalyKind::duplicateId) json["sameAs"] = anomaly.reference;
    if (anomaly.kind == AnomalyKind::otherSizeCode) json["trackSizeCode"] = anomaly.reference;
    if (anomaly.kind == AnomalyKind::missingRecords) {
        json["firstRecord"] = anomaly.firstRecord;
        json["lastRecord"] = anomaly.lastRecord;
    }
    if (anomaly.kind == AnomalyKind::listingCut) json["shown"] = maxSectorsShown;
    return json;
}

// Members set one by one: an initializer list would copy every value it holds once more.
Json sectorJson(const d88::SectorInfo& sector) {
    Json json = Json::object();
    json.get_ref<Json::object_t&>().reserve(5);
    json["c"] = sector.c;
    json["h"] = sector.h;
    json["r"] = sector.r;
    json["n"] = sector.n;
    json["size"] = sector.dataSize;
    return json;
}

Json trackJson(const TrackInfo& track) {
    Json sectors = Json::array();
    for (const d88::SectorInfo& sector : track.sectors) sectors.push_back(sectorJson(sector));
    Json anomalies = Json::array();
    for (const Anomaly& anomaly : track.anomalies) anomalies.push_back(anomalyJson(anomaly));
    Json json;
    json["track"] = track.track;
    json["sectors"] = std::move(sectors);
    json["anomalies"] = std::move(anomalies);
    return json;
}

const char* stateName(FileState state) {
    switch (state) {
        case FileState::whole: return "whole";
        case FileState::partial: return "partial";
        case FileState::firstSectorMissing: return "firstSectorMissing";
        case FileState::empty: return "empty";
    }
    return "";
}

std::string entriesText(const LayoutFiles& fit) {
    std::string text;
    for (const FileEntry& entry : fit.entries) text += "    " + entryText(entry) + "\r\n";
    return text;
}

// The guess first, as the line that says which extractor to run, then each other layout that
// the disk fits too; each with its files.
std::string layoutText(const DiskInfo& disk) {
    const LayoutFiles* guess = disk.guess();
    std::string text = "  " + guessText(disk) + "\r\n";
    if (guess == nullptr) return text;
    text += entriesText(*guess);
    for (const LayoutFiles& fit : disk.layouts) {
        if (&fit == guess) continue;
        text += formatText("  also layout %s, %s: %s reads it too\r\n", fit.known->name,
                           counted(fit.files, "file").c_str(), fit.known->layout->programName);
        text += entriesText(fit);
    }
    return text;
}

Json entryJson(const FileEntry& entry) {
    Json json;
    json["slot"] = entry.slot;
    json["name"] = noteName(entry.name);
    json["nameHex"] = hexBytes(entry.name);
    json["track"] = entry.start.track;
    json["sector"] = entry.start.sector;
    json["size"] = entry.start.size;
    json["state"] = stateName(entry.state());
    json["bytesRead"] = entry.bytesRead;
    return json;
}

Json layoutsJson(const DiskInfo& disk) {
    Json layouts = Json::array();
    for (const LayoutFiles& fit : disk.layouts) {
        Json entries = Json::array();
        for (const FileEntry& entry : fit.entries) entries.push_back(entryJson(entry));
        layouts.push_back({{"layout", fit.known->name},
                           {"extractor", fit.known->layout->programName},
                           {"files", fit.files},
                           {"entries", std::move(entries)}});
    }
    return layouts;
}

// The sector that the reader's readSector finds for an ID: the first with it in recorded order.
// -1 when the track is not in the map or the sector is not among those shown.
std::int32_t placeOf(const TrackInfo* track, std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
    if (track == nullptr) return -1;
    for (std::size_t i = 0; i < track->sectors.size(); ++i) {
        const d88::SectorInfo& sector = track->sectors[i];
        if (sector.c == c && sector.h == h && sector.r == r && sector.n == n) return static_cast<std::int32_t>(i);
    }
    return -1;
}

using TrackIndex = std::array<const TrackInfo*, d88::D88Image::trackCount>;

// The sectors that a readSectors run of count sectors from (track, r) read, stepping as the
// reader does: through range on each track, then on to the next track.
std::vector<SectorPlace> runPlaces(const TrackIndex& tracks, std::int32_t track, std::int32_t r,
                                   std::int32_t n, d88::SectorRange range, std::int32_t count) {
    std::vector<SectorPlace> places;
    for (std::int32_t i = 0; i < count && track < d88::D88Image::trackCount; ++i) {
        const std::int32_t position = placeOf(tracks[static_cast<std::size_t>(track)], track / 2, track % 2, r, n);
        if (position >= 0) places.push_back({track, position});
        if (r == range.last) {
            ++track;
            r = range.first;
        } else {
            ++r;
        }
    }
    return places;
}

// Reads the layout's directory as its extractor does, into buffer (zero past what the directory
// holds); false when the directory track does not hold the layout's sectors in full.
bool readDirectory(d88::D88Image& image, const Layout& layout, std::vector<std::uint8_t>& buffer) {
    const std::int32_t track = layout.directoryTrack;
    const std::int32_t code = layout.directorySizeCode;
    const d88::SectorRange range = layout.fileRange;
    const std::int32_t trackBytes = (range.last - range.first + 1) * (128 << code);
    buffer.assign(static_cast<std::size_t>(std::max(trackBytes, layout.directoryBufferSize)), 0);

    image.setSectorRange(range.first, range.last);
    if (image.readSectors(track, track / 2, track % 2, range.first, code, buffer.data(),
                          trackBytes) != trackBytes) {
        return false;
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    image.setSectorRange(layout.directoryRange.first, layout.directoryRange.last);
    return image.readSectors(track, track / 2, track % 2, layout.directorySector, code, buffer.data(),
                             layout.directoryBytes) == layout.directoryBytes;
}

// The entries that decode up to the end mark, or -1 when one does not.
std::int32_t countFiles(const Layout& layout, const std::vector<std::uint8_t>& directory) {
    std::int32_t files = 0;
    for (std::int32_t slot = layout.firstSlot; slot < layout.directoryBytes / 16; ++slot) {
        const std::uint8_t* entry = directory.data() + 16 * slot;
        if (entry[0] == 0xFF) break;
        if (layout.skipsF9Slots && entry[0] == 0xF9) continue;
        if (!plausibleEntry(layout, entry)) return -1;
        ++files;
    }
    return files;
}

// Keeps what the extraction flow finds of each entry it lists, and makes no file.
class EntryList : public Sink {
public:
    FileOutcome store(const EntryFile& file) override {
        entries.push_back({file.slot, std::string(file.name), file.start, file.bytesRead, {}});
        return {};  // nothing stored, so the flow has nothing to note
    }
    std::vector<FileEntry> entries;
};

class NoText : public Report {
public:
    void listing(std::string_view) override {}
    void note(const std::string&) override {}
};

// Every entry that the layout's extractor lists, with what its read of the file gives: the
// extractors' own flow, run on the disk with nothing written.
std::vector<FileEntry> listEntries(d88::D88Image& image, const Layout& layout, std::int32_t disk,
                                   const TrackIndex& tracks) {
    // Storage for either layout, zero at the start as the flow wants it, and left so by it.
    static std::uint8_t directoryBuffer[std::max(lsnLayout.directoryBufferSize, tsLayout.directoryBufferSize)];
    static std::uint8_t fileBuffer[std::max(lsnLayout.fileBufferSize, tsLayout.fileBufferSize)];
    static char nameBuffer[std::max(lsnLayout.nameBufferSize(), tsLayout.nameBufferSize())];
    EntryList list;
    NoText noText;
    extractDisk(layout, {image, directoryBuffer, fileBuffer, nameBuffer}, disk, list, noText);
    for (FileEntry& entry : list.entries) {
        entry.sectors = runPlaces(tracks, entry.start.track, entry.start.sector, 2, layout.fileRange,
                                  (entry.bytesRead + 511) / 512);
    }
    return std::move(list.entries);
}

std::vector<LayoutFiles> fittingLayouts(d88::D88Image& image, std::int32_t disk, const TrackIndex& tracks) {
    std::vector<LayoutFiles> fits;
    std::vector<std::uint8_t> directory;
    for (const KnownLayout& known : knownLayouts) {
        const Layout& layout = *known.layout;
        if (!readDirectory(image, layout, directory)) continue;
        const std::int32_t files = countFiles(layout, directory);
        if (files < 0) continue;
        const std::int32_t track = layout.directoryTrack;
        const std::int32_t sectors = layout.directoryBytes / (128 << layout.directorySizeCode);
        fits.push_back({&known, files, listEntries(image, layout, disk, tracks),
                        runPlaces(tracks, track, layout.directorySector, layout.directorySizeCode,
                                  layout.directoryRange, sectors)});
    }
    return fits;
}

}  // namespace

std::vector<Anomaly> findAnomalies(std::int32_t track, const std::vector<d88::SectorInfo>& sectors) {
    std::vector<Anomaly> anomalies;
    if (sectors.empty()) return anomalies;
    anomalies.reserve(sectors.size());
    const std::uint8_t usual = usualSizeCode(sectors);
    const std::vector<std::int32_t> firstWithId = firstPositions(sectors);
    std::array<bool, 256> recorded{};
    int highestRecord = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const d88::SectorInfo& sector = sectors[i];
        const auto position = static_cast<std::int32_t>(i);
        if (firstWithId[i] != position) anomalies.push_back({AnomalyKind::duplicateId, position, firstWithId[i]});
        if (sector.n != usual) anomalies.push_back({AnomalyKind::otherSizeCode, position, usual});
        if (sector.dataSize != sizeForCode(sector.n)) {
            anomalies.push_back({AnomalyKind::otherDataSize, position});
        }
        if (sector.c != track / 2 || sector.h != track % 2) {
            anomalies.push_back({AnomalyKind::otherCylinderHead, position});
        }
        recorded[sector.r] = true;
        highestRecord = std::max<int>(highestRecord, sector.r);
    }
    for (int r = 1; r <= highestRecord; ++r) {
        if (recorded[static_cast<std::size_t>(r)]) continue;
        int last = r;
        while (last < highestRecord && !recorded[static_cast<std::size_t>(last + 1)]) ++last;
        anomalies.push_back({AnomalyKind::missingRecords, -1, -1, r, last});
        r = last;
    }
    return anomalies;
}

FileState FileEntry::state() const {
    if (start.size == 0) return FileState::empty;
    if (bytesRead == 0) return FileState::firstSectorMissing;
    return bytesRead < start.size ? FileState::partial : FileState::whole;
}

const LayoutFiles* DiskInfo::guess() const {
    const LayoutFiles* best = nullptr;
    for (const LayoutFiles& fit : layouts) {
        if (best == nullptr || fit.files > best->files) best = &fit;
    }
    return best;
}

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index) {
    DiskInfo disk;
    disk.index = index;
    disk.readable = image.selectDisk(index);
    if (!disk.readable) return disk;
    disk.name = image.diskName();
    disk.media = image.mediaType();
    disk.size = image.currentDiskSize();

    // One entry more than is shown tells a track that records more.
    std::vector<d88::SectorInfo> listing(maxSectorsShown + 1);
    for (std::int32_t t = 0; t < d88::D88Image::trackCount; ++t) {
        const std::int32_t listed =
            image.listSectors(t, listing.data(), static_cast<std::int32_t>(listing.size()));
        if (listed == 0) continue;
        TrackInfo track{t, {listing.begin(), listing.begin() + std::min(listed, maxSectorsShown)}, {}};
        track.anomalies = findAnomalies(t, track.sectors);
        if (listed > maxSectorsShown) track.anomalies.push_back({AnomalyKind::listingCut});
        disk.tracks.push_back(std::move(track));
    }
    TrackIndex tracks{};
    for (const TrackInfo& track : disk.tracks) tracks[static_cast<std::size_t>(track.track)] = &track;
    disk.layouts = fittingLayouts(image, index, tracks);
    return disk;
}

std::string shownName(const std::string& name) {
    std::string shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F) {
            shown += formatText("\\x%02x", unsigned{value});
        } else {
            if (byte == '\\' || byte == '"') shown += '\\';
            shown += byte;
        }
    }
    return shown;
}

std::string noteName(const std::string& name) {
    std::string shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        shown += value >= 0x20 && value <= 0x7E ? std::string(1, byte) : formatText("\\x%02x", unsigned{value});
    }
    return shown;
}

std::string entryText(const FileEntry& entry) {
    std::string state = "whole";
    if (entry.state() == FileState::partial) state = "partial, " + counted(entry.bytesRead, "byte") + " read";
    if (entry.state() == FileState::firstSectorMissing) state = "first sector missing";
    if (entry.state() == FileState::empty) state = "empty";
    return formatText("\"%s\" at track %02x sector %02x, %s: %s", noteName(entry.name).c_str(),
                      static_cast<unsigned>(entry.start.track), static_cast<unsigned>(entry.start.sector),
                      counted(entry.start.size, "byte").c_str(), state.c_str());
}

std::string guessText(const DiskInfo& disk) {
    if (const LayoutFiles* guess = disk.guess()) {
        return formatText("layout %s, %s: run %s", guess->known->name, counted(guess->files, "file").c_str(),
                          guess->known->layout->programName);
    }
    std::string programs;
    for (const KnownLayout& known : knownLayouts) {
        programs += (programs.empty() ? "" : " or ") + std::string(known.layout->programName);
    }
    return "layout unknown: no directory that " + programs + " reads";
}

std::string diskText(const DiskInfo& disk) {
    if (!disk.readable) return formatText("disk %d: its header cannot be read\r\n", disk.index);
    std::string text = formatText("disk %d: \"%s\", media 0x%02x, %s, %s present\r\n",
                                  disk.index, shownName(disk.name).c_str(),
                                  static_cast<unsigned>(disk.media), counted(disk.size, "byte").c_str(),
                                  counted(static_cast<std::int64_t>(disk.tracks.size()), "track").c_str());
    text += layoutText(disk);
    for (const TrackInfo& track : disk.tracks) {
        text += formatText("  track %02x:", static_cast<unsigned>(track.track));
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            text += (i == 0 ? " " : ", ") + idText(track.sectors[i]);
        }
        text += "\r\n";
        for (const Anomaly& anomaly : track.anomalies) {
            text += "    ! " + anomalyText(track, anomaly) + "\r\n";
        }
    }
    return text;
}

nlohmann::ordered_json diskJson(const DiskInfo& disk) {
    if (!disk.readable) return Json{{"index", disk.index}, {"error", "its header cannot be read"}};
    Json tracks = Json::array();
    for (const TrackInfo& track : disk.tracks) tracks.push_back(trackJson(track));
    Json json{{"index", disk.index}, {"name", disk.name}, {"nameHex", hexBytes(disk.name)},
              {"media", disk.media}, {"size", disk.size},
              {"tracksPresent", disk.tracks.size()}};
    if (const LayoutFiles* guess = disk.guess()) {
        json["layout"] = guess->known->name;
        json["extractor"] = guess->known->layout->programName;
        json["files"] = guess->files;
    } else {
        json["layout"] = "unknown";
        json["extractor"] = nullptr;
        json["files"] = nullptr;
    }
    json["layouts"] = layoutsJson(disk);
    json["tracks"] = std::move(tracks);
    return json;
}

std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}
