#include "info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <bit>
#include <optional>

#include "extract.h"
#include "json_text.h"
#include "sha1_hash.h"
#include "text_output.h"

namespace {

using Json = nlohmann::ordered_json;

// "1 entry", "2 entries", "2 tracks".
std::string counted(std::int64_t count, const char* noun) {
    std::string word = noun;
    if (count != 1) word = word.ends_with('y') ? word.substr(0, word.size() - 1) + "ies" : word + "s";
    return formatText("%lld %s", static_cast<long long>(count), word.c_str());
}

// 128 x 2^N; N from the file may be far too large for any data size to match.
std::uint64_t sizeForCode(std::uint8_t n) {
    return n < 32 ? std::uint64_t{128} << n : UINT64_MAX;
}

std::string sizeForCodeText(std::uint8_t n) {
    return n < 32 ? std::to_string(sizeForCode(n)) : formatText("128 x 2^%u", unsigned{n});
}

std::uint32_t idKey(std::uint32_t c, std::uint32_t h, std::uint32_t r, std::uint32_t n) {
    return c << 24 | h << 16 | r << 8 | n;
}

std::uint32_t idKey(const d88::SectorInfo& sector) { return idKey(sector.c, sector.h, sector.r, sector.n); }

bool sameIdAndSize(const d88::SectorInfo& a, const d88::SectorInfo& b) {
    return idKey(a) == idKey(b) && a.dataSize == b.dataSize && isFm(a) == isFm(b);
}

// For each sector, the position of the first sector with its ID (the one the reader's
// readSector finds): its own when it is the first. The first of each ID are found in slots, by
// open addressing at most half full, so that a lookup takes a probe or two whatever the track;
// slots is only room, kept from track to track.
void firstPositions(const std::vector<d88::SectorInfo>& sectors, std::vector<std::int32_t>& first,
                    std::vector<std::int32_t>& slots) {
    slots.assign(std::bit_ceil(2 * sectors.size()), -1);  // places; -1 for a free slot
    first.resize(sectors.size());
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const std::uint32_t id = idKey(sectors[i]);
        // The product's high bits: its low ones depend only on N and the low bits of R, the same
        // for most sectors of a track, which would all land in a slot or two.
        std::size_t at = static_cast<std::size_t>((id * 0x9E3779B97F4A7C15u) >> 32) & mask;
        while (slots[at] >= 0 && idKey(sectors[static_cast<std::size_t>(slots[at])]) != id) at = (at + 1) & mask;
        if (slots[at] < 0) slots[at] = static_cast<std::int32_t>(i);
        first[i] = slots[at];
    }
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

// "c h r n" in hex, made by hand: a report has a line of them per track.
std::string idText(const d88::SectorInfo& sector) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(11, ' ');
    const std::uint8_t bytes[] = {sector.c, sector.h, sector.r, sector.n};
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(3 * i)] = digits[bytes[i] >> 4];
        text[static_cast<std::size_t>(3 * i + 1)] = digits[bytes[i] & 15];
    }
    return text;
}

void appendAnomalyText(std::string& out, const TrackInfo& track, const Anomaly& anomaly) {
    if (anomaly.kind == AnomalyKind::missingRecords) {
        if (anomaly.firstRecord == anomaly.lastRecord) {
            return appendFormat(out, "R %02x missing", static_cast<unsigned>(anomaly.firstRecord));
        }
        return appendFormat(out, "R %02x-%02x missing", static_cast<unsigned>(anomaly.firstRecord),
                            static_cast<unsigned>(anomaly.lastRecord));
    }
    if (anomaly.kind == AnomalyKind::listingCut) {
        return appendFormat(out, "more than %d sectors; the first %d are shown", maxSectorsShown, maxSectorsShown);
    }
    if (anomaly.kind == AnomalyKind::headersCut) {
        return appendFormat(out, "the file ends inside the header after sector %zu", track.sectors.size());
    }
    if (anomaly.kind == AnomalyKind::swappedCount) {
        return appendFormat(out, "its headers' count %u (%04x) reads right only byte-swapped, as %d sectors",
                            unsigned{track.sectors.front().count}, unsigned{track.sectors.front().count},
                            anomaly.reference);
    }
    const d88::SectorInfo& sector = track.sectors[static_cast<std::size_t>(anomaly.sector)];
    // The sector's ID, or the one ID of the sectors of a run: the track's line shows them all.
    if (anomaly.count == 1) {
        appendFormat(out, "sector %d", anomaly.sector + 1);
    } else {
        appendFormat(out, "sectors %d-%d", anomaly.sector + 1, anomaly.sector + anomaly.count);
    }
    const auto runEnd = track.sectors.begin() + anomaly.sector + anomaly.count;
    if (std::all_of(track.sectors.begin() + anomaly.sector, runEnd,
                    [&](const d88::SectorInfo& other) { return idKey(other) == idKey(sector); })) {
        out += " (";
        out += idText(sector);
        out += ')';
    }
    out += ": ";
    switch (anomaly.kind) {
        case AnomalyKind::duplicateId: appendFormat(out, "same ID as sector %d", anomaly.reference + 1); break;
        case AnomalyKind::otherSizeCode:
            appendFormat(out, "N differs from the track's %02x", static_cast<unsigned>(anomaly.reference));
            break;
        case AnomalyKind::otherDataSize:
            appendFormat(out, "%s, not %s", counted(sector.dataSize, "data byte").c_str(),
                         sizeForCodeText(sector.n).c_str());
            break;
        case AnomalyKind::notReached:
            out += (anomaly.count == 1 ? "a lookup does not reach it (a header before it counts 0 sectors)"
                                       : "a lookup does not reach them (a header before them counts 0 sectors)");
            break;
        case AnomalyKind::dataCut:
            appendFormat(out, "only %d of its %u data bytes %s in the file", anomaly.reference,
                         unsigned{sector.dataSize}, anomaly.reference == 1 ? "is" : "are");
            break;
        case AnomalyKind::dumpStatus: {
            const char* meaning = statusMeaning(sector.status);
            appendFormat(out, "the dump's status %02x%s%s", unsigned{sector.status}, *meaning != 0 ? ": " : "",
                         meaning);
            break;
        }
        case AnomalyKind::deletedMark: out += "deleted-data mark"; break;
        case AnomalyKind::otherCount:
            appendFormat(out, "counts %u sectors, the track's first header %d", unsigned{sector.count},
                         anomaly.reference);
            break;
        case AnomalyKind::headersPastCount:
            appendFormat(out, "its count ends the walk, and %s of the track follow it",
                         counted(anomaly.reference, "header").c_str());
            break;
        default:
            appendFormat(out, "C H differ from %02x %02x", static_cast<unsigned>(track.cylinder),
                         static_cast<unsigned>(track.head));
            break;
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
        case AnomalyKind::notReached: return "notReached";
        case AnomalyKind::dataCut: return "dataCut";
        case AnomalyKind::headersCut: return "headersCut";
        case AnomalyKind::dumpStatus: return "dumpStatus";
        case AnomalyKind::deletedMark: return "deletedMark";
        case AnomalyKind::otherCount: return "otherCount";
        case AnomalyKind::swappedCount: return "swappedCount";
        case AnomalyKind::headersPastCount: return "headersPastCount";
    }
    return "";
}

// A track's object as jsonText would write it (compact, the members in order), written straight
// into the text: a report has one a track, of a member or more a sector, and its members are
// numbers and names of our own in ASCII, which JSON writes as they are.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out(out) { out += '{'; }
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // Closed by hand, not by a destructor: a text that cannot grow throws, and unwinding may not.
    void close() { out += '}'; }

    std::string& key(const char* name) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
        return out;
    }
    void number(const char* name, long long value) {
        key(name);
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, end);
    }
    void name(const char* member, const char* value) {
        key(member);
        out += '"';
        out += value;
        out += '"';
    }

private:
    std::string& out;
    bool first = true;
};

void appendAnomalyJson(std::string& out, const TrackInfo& track, const Anomaly& anomaly) {
    JsonObject json(out);
    json.name("kind", anomalyName(anomaly.kind));
    if (anomaly.sector >= 0) json.number("sector", anomaly.sector);
    if (anomaly.count > 1) json.number("count", anomaly.count);
    if (anomaly.kind == AnomalyKind::duplicateId) json.number("sameAs", anomaly.reference);
    if (anomaly.kind == AnomalyKind::otherSizeCode) json.number("trackSizeCode", anomaly.reference);
    if (anomaly.kind == AnomalyKind::missingRecords) {
        json.number("firstRecord", anomaly.firstRecord);
        json.number("lastRecord", anomaly.lastRecord);
    }
    if (anomaly.kind == AnomalyKind::listingCut) json.number("shown", maxSectorsShown);
    if (anomaly.kind == AnomalyKind::dataCut) json.number("bytesInFile", anomaly.reference);
    if (anomaly.kind == AnomalyKind::dumpStatus) {
        json.number("status", anomaly.reference);
        json.name("meaning", statusMeaning(static_cast<std::uint8_t>(anomaly.reference)));
    }
    if (anomaly.kind == AnomalyKind::otherCount) {
        json.number("stated", track.sectors[static_cast<std::size_t>(anomaly.sector)].count);
        json.number("firstStated", anomaly.reference);
    }
    if (anomaly.kind == AnomalyKind::swappedCount) {
        json.number("stated", track.sectors.front().count);
        json.number("swapped", anomaly.reference);
    }
    if (anomaly.kind == AnomalyKind::headersPastCount) json.number("headers", anomaly.reference);
    json.close();
}

// sameId: the sectors in a row that it stands for.
void appendSectorJson(std::string& out, const d88::SectorInfo& sector, std::int32_t sameId) {
    JsonObject json(out);
    json.number("c", sector.c);
    json.number("h", sector.h);
    json.number("r", sector.r);
    json.number("n", sector.n);
    json.number("size", sector.dataSize);
    if (isFm(sector)) json.name("density", "FM");
    if (sector.deleted != 0) json.key("deleted") += "true";
    if (sector.status != 0) json.number("status", sector.status);
    if (sameId > 1) json.number("count", sameId);
    json.close();
}

// A shared run stands for its count of places in the track's sectors.
void appendSharedJson(std::string& out, const SharedRun& run) {
    JsonObject json(out);
    JsonObject from(json.key("shared"));
    from.number("disk", run.from.disk + 1);
    from.number("track", run.from.track);
    from.number("sector", run.from.sector);
    from.close();
    json.number("count", run.count);
    json.close();
}

void appendTrackJson(std::string& out, const TrackInfo& track) {
    JsonObject json(out);
    json.number("track", track.track);
    if (track.overlaps >= 0) json.number("overlaps", track.overlaps);
    json.key("sectors") += '[';
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        if (i > 0) out += ',';
        if (const SharedRun* run = track.sharedRunAt(static_cast<std::int32_t>(i))) {
            appendSharedJson(out, *run);
            i += static_cast<std::size_t>(run->count - 1);
        } else {
            const std::int32_t sameId = track.sameIdRun(static_cast<std::int32_t>(i));
            appendSectorJson(out, track.sectors[i], sameId);
            i += static_cast<std::size_t>(sameId - 1);
        }
    }
    out += ']';
    json.key("anomalies") += '[';
    for (std::size_t i = 0; i < track.anomalies.size(); ++i) {
        if (i > 0) out += ',';
        appendAnomalyJson(out, track, track.anomalies[i]);
    }
    out += ']';
    json.close();
}

std::string entriesText(const LayoutFiles& fit, const CharacterDecoder& decoder) {
    std::string text;
    if (fit.fit.oddEntries > 0) {
        text += formatText("    ! %s no real directory holds (a control byte, or a start off the disk)\r\n",
                           counted(fit.fit.oddEntries, "entry").c_str());
    }
    if (fit.crossLinked > 0) {
        text += formatText("    ! %s share sectors with another (cross-linked)\r\n",
                           counted(fit.crossLinked, "entry").c_str());
    }
    for (const FileEntry& entry : fit.entries) text += "    " + entryText(entry, decoder) + "\r\n";
    return text;
}

// How a file system that is not the guess fits too: "d88ts reads it too" for a layout of our
// extractors', else what the file system is and why it fits.
std::string alsoText(const LayoutFiles& fit) {
    if (fit.system->extractor != nullptr) return std::string(fit.system->extractor) + " reads it too";
    return fitText(fit);
}

// The guess first, as the line that says which extractor to run, then each other file system
// that the disk fits too; each with its files.
std::string layoutText(const DiskInfo& disk, const CharacterDecoder& decoder) {
    const LayoutFiles* guess = disk.guess();
    std::string text = "  " + guessText(disk) + "\r\n";
    if (guess == nullptr) return text;
    text += entriesText(*guess, decoder);
    for (const LayoutFiles& fit : disk.layouts) {
        if (&fit == guess) continue;
        text += formatText("  also layout %s, %s: %s\r\n", fit.system->name, counted(fit.files, "file").c_str(),
                           alsoText(fit).c_str());
        text += entriesText(fit, decoder);
    }
    return text;
}

// "1987-03-04T12:30:00", as JSON gives times.
std::string dateTimeText(const filesys::DateTime& time, char separator) {
    return formatText("%04d-%02d-%02d%c%02d:%02d:%02d", time.year, time.month, time.day, separator, time.hour,
                      time.minute, time.second);
}

// The entry's name with the folders it lies in, "/" between them.
std::string pathOf(const filesys::Entry& entry) {
    std::string path;
    for (const std::string& folder : entry.folder) path += folder + "/";
    return path + entry.name;
}

Json entryJson(const FileEntry& file, const CharacterDecoder& decoder) {
    const filesys::Entry& entry = file.entry;
    Json json = objectWith<Json>(16);
    if (entry.slot > 0) json["slot"] = entry.slot;
    json["name"] = escapedText(entry.name, decoder);
    json["nameHex"] = hexBytes(entry.name);
    if (!entry.folder.empty()) {
        Json folder = Json::array();
        for (const std::string& name : entry.folder) folder.push_back(escapedText(name, decoder));
        json["folder"] = std::move(folder);
    }
    for (const auto& [key, value] : entry.location) json[key] = value;
    if (entry.directory) {
        json["directory"] = true;
    } else {
        json["size"] = entry.size;
        json["state"] = stateName(file.state);
        json["bytesRead"] = file.bytesRead;
    }
    if (entry.modified) json["modified"] = dateTimeText(*entry.modified, 'T');
    if (!entry.facts.empty()) {
        Json facts = Json::object();
        for (const auto& [key, value] : entry.facts) facts[key] = value;
        json["facts"] = std::move(facts);
    }
    if (!entry.damage.empty()) json["damage"] = entry.damage;
    if (file.sharedSectors > 0) json["sharedSectors"] = file.sharedSectors;
    if (file.marks.sectors > 0) {
        json["dumpErrors"] = file.marks.sectors;
        json["dumpMarks"] = dumpMarksJson(file.marks);
    }
    return json;
}

Json layoutsJson(const DiskInfo& disk, const CharacterDecoder& decoder) {
    Json layouts = Json::array();
    for (const LayoutFiles& fit : disk.layouts) {
        Json entries = Json::array();
        for (const FileEntry& entry : fit.entries) entries.push_back(entryJson(entry, decoder));
        const char* extractor = fit.system->extractor;
        Json layout = objectOf<Json>({{"layout", fit.system->name},
                                      {"extractor", extractor != nullptr ? Json(extractor) : Json("d88extract")},
                                      {"files", fit.files},
                                      {"oddEntries", fit.fit.oddEntries}},
                                     7);
        // Our extractors' layouts are told as they always were; a file system by its fit.
        if (extractor == nullptr) {
            layout["description"] = fit.system->description;
            layout["score"] = fit.fit.score;
            layout["variant"] = fit.fit.variant;
            layout["evidence"] = fit.fit.evidence;
        }
        if (fit.crossLinked > 0) layout["crossLinked"] = fit.crossLinked;
        layout["entries"] = std::move(entries);
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

using TrackIndex = std::array<const TrackInfo*, d88::D88Image::trackCount>;

DumpMarks marksOf(const TrackIndex& tracks, const std::vector<filesys::SectorPlace>& places) {
    DumpMarks marks;
    for (const filesys::SectorPlace& place : places) {
        if (place.track < 0 || place.track >= d88::D88Image::trackCount || place.position < 0) continue;
        const TrackInfo* track = tracks[static_cast<std::size_t>(place.track)];
        if (track == nullptr || static_cast<std::size_t>(place.position) >= track->sectors.size()) continue;
        marks.add(track->sectors[static_cast<std::size_t>(place.position)]);
    }
    return marks;
}

TrackIndex indexOf(const DiskInfo& disk) {
    TrackIndex tracks{};
    for (const TrackInfo& track : disk.tracks) tracks[static_cast<std::size_t>(track.track)] = &track;
    return tracks;
}

// Each entry's count of its sectors that another entry holds too; returns the entries that share.
std::int32_t markCrossLinks(std::vector<FileEntry>& entries) {
    std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, std::size_t>> uses;  // (place, entry)
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (const filesys::SectorPlace& place : entries[i].entry.sectors) uses.push_back({{place.track, place.position}, i});
    }
    std::sort(uses.begin(), uses.end());
    uses.erase(std::unique(uses.begin(), uses.end()), uses.end());  // a sector read twice by one entry
    for (std::size_t a = 0; a < uses.size();) {
        std::size_t b = a;
        while (b < uses.size() && uses[b].first == uses[a].first) ++b;
        if (b - a > 1) {
            for (std::size_t i = a; i < b; ++i) ++entries[uses[i].second].sharedSectors;
        }
        a = b;
    }
    return static_cast<std::int32_t>(
        std::count_if(entries.begin(), entries.end(), [](const FileEntry& entry) { return entry.sharedSectors > 0; }));
}

// Each file system of the table that the disk fits, with its entries and what a read of each gives.
std::vector<LayoutFiles> fittingLayouts(d88::D88Image& image, const DiskInfo& disk, const TrackIndex& tracks,
                                        const filesys::Options& options) {
    std::vector<LayoutFiles> fits;
    // One cache of the disk's tracks for every file system: each lists the same tracks.
    DiskSectors sectors(image, disk.index, disk.byCylinder);
    for (const filesys::FileSystem& system : filesys::fileSystems()) {
        filesys::Recognition recognition = system.recognise(sectors, options);
        if (!recognition.fit || recognition.volume == nullptr) continue;
        LayoutFiles fit{&system, std::move(recognition.fit), 0, {}, recognition.volume->tableSectors()};
        std::int32_t files = 0;
        for (filesys::Entry& entry : recognition.volume->list()) {
            const filesys::FileRead read = entry.directory ? filesys::FileRead{} : recognition.volume->probe(entry);
            files += entry.directory ? 0 : 1;
            FileEntry file{std::move(entry), read.state, read.bytesRead, {}, 0};
            file.marks = marksOf(tracks, file.entry.sectors);
            fit.entries.push_back(std::move(file));
        }
        fit.files = fit.fit.files >= 0 ? fit.fit.files : files;
        fit.crossLinked = markCrossLinks(fit.entries);
        fits.push_back(std::move(fit));
    }
    return fits;
}

}  // namespace

namespace {

// The sectors the track's count gives when read byte-swapped, when that is the count that fits
// its headers: the first that many state it, and the one after them, if listed, is another
// track's or states another count. 0 when it is not so.
std::int32_t swappedCount(const std::vector<d88::SectorInfo>& sectors) {
    const std::uint16_t stated = sectors.front().count;
    const std::int32_t swapped = stated >> 8;
    if ((stated & 0xFF) != 0 || swapped == 0 || static_cast<std::size_t>(swapped) > sectors.size()) return 0;
    for (std::int32_t i = 0; i < swapped; ++i) {
        if (sectors[static_cast<std::size_t>(i)].count != stated) return 0;
    }
    if (static_cast<std::size_t>(swapped) == sectors.size()) return swapped;
    const d88::SectorInfo& after = sectors[static_cast<std::size_t>(swapped)];
    return after.count != stated || after.c != sectors.front().c || after.h != sectors.front().h ? swapped : 0;
}

}  // namespace

namespace {

// Appends the track's anomalies. firstWithId: firstPositions of the sectors, which the disk's
// report needs once more. The sectors of the shared runs (in place order) were described
// before: they give none of their own.
void findAnomalies(std::int32_t cylinder, std::int32_t head, const std::vector<d88::SectorInfo>& sectors,
                   const std::vector<std::int32_t>& firstWithId, const std::vector<SharedRun>& shared,
                   std::vector<Anomaly>& anomalies) {
    if (sectors.empty()) return;
    const std::uint8_t usual = usualSizeCode(sectors);
    std::array<bool, 256> recorded{};
    int highestRecord = 0;
    auto run = shared.begin();
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const d88::SectorInfo& sector = sectors[i];
        const auto position = static_cast<std::int32_t>(i);
        recorded[sector.r] = true;
        highestRecord = std::max<int>(highestRecord, sector.r);
        while (run != shared.end() && run->first + run->count <= position) ++run;
        if (run != shared.end() && run->first <= position) continue;
        if (firstWithId[i] != position) anomalies.push_back({AnomalyKind::duplicateId, position, firstWithId[i]});
        if (sector.n != usual) anomalies.push_back({AnomalyKind::otherSizeCode, position, usual});
        if (sector.dataSize != sizeForCode(sector.n)) {
            anomalies.push_back({AnomalyKind::otherDataSize, position});
        }
        if (sector.c != cylinder || sector.h != head) anomalies.push_back({AnomalyKind::otherCylinderHead, position});
        if (sector.status != 0) anomalies.push_back({AnomalyKind::dumpStatus, position, sector.status});
        if (sector.deleted != 0) anomalies.push_back({AnomalyKind::deletedMark, position});
        if (sector.count != sectors.front().count) {
            anomalies.push_back({AnomalyKind::otherCount, position, sectors.front().count});
        }
    }
    for (int r = 1; r <= highestRecord; ++r) {
        if (recorded[static_cast<std::size_t>(r)]) continue;
        int last = r;
        while (last < highestRecord && !recorded[static_cast<std::size_t>(last + 1)]) ++last;
        anomalies.push_back({AnomalyKind::missingRecords, -1, -1, r, last});
        r = last;
    }
    if (const std::int32_t swapped = swappedCount(sectors); swapped > 0) {
        anomalies.push_back({AnomalyKind::swappedCount, 0, swapped});
    }
}

// Of findAnomalies' anomalies, those that are damage (the counts), in the same order: all that
// damageLines needs of them.
void findCountDamage(const std::vector<d88::SectorInfo>& sectors, const std::vector<SharedRun>& shared,
                     std::vector<Anomaly>& anomalies) {
    if (sectors.empty()) return;
    auto run = shared.begin();
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const auto position = static_cast<std::int32_t>(i);
        while (run != shared.end() && run->first + run->count <= position) ++run;
        if (run != shared.end() && run->first <= position) continue;
        if (sectors[i].count != sectors.front().count) {
            anomalies.push_back({AnomalyKind::otherCount, position, sectors.front().count});
        }
    }
    if (const std::int32_t swapped = swappedCount(sectors); swapped > 0) {
        anomalies.push_back({AnomalyKind::swappedCount, 0, swapped});
    }
}

}  // namespace

const char* statusMeaning(std::uint8_t status) {
    static constexpr const char* meanings[16] = {
        "",           "control mark (deleted data read)", "DMA boundary", "end of cylinder",
        "equipment check", "overrun", "not ready", "not writable", "error", "time-out", "ID CRC error",
        "data CRC error", "no data", "bad cylinder", "no ID address mark", "no data address mark"};
    return (status & 0x0F) == 0 ? meanings[status >> 4] : "";
}

const char* mediaName(std::int32_t media) {
    switch (media) {
        case 0x00: return "2D";
        case 0x10: return "2DD";
        case 0x20: return "2HD";
        case 0x30: return "1D";
        case 0x40: return "1DD";
    }
    return nullptr;
}

void DumpMarks::add(const d88::SectorInfo& sector) {
    if (sector.status == 0 && sector.deleted == 0) return;
    ++sectors;
    deleted += sector.deleted != 0;
    if (sector.status == 0) return;
    const auto at = std::lower_bound(statuses.begin(), statuses.end(), sector.status,
                                     [](const auto& entry, std::uint8_t status) { return entry.first < status; });
    if (at != statuses.end() && at->first == sector.status) {
        ++at->second;
    } else {
        statuses.insert(at, {sector.status, 1});
    }
}

DumpMarks fileDumpMarks(const DiskInfo& disk, const std::vector<filesys::SectorPlace>& sectors) {
    return marksOf(indexOf(disk), sectors);
}

const char* stateName(filesys::ReadState state) {
    switch (state) {
        case filesys::ReadState::whole: return "whole";
        case filesys::ReadState::partial: return "partial";
        case filesys::ReadState::firstSectorMissing: return "firstSectorMissing";
        case filesys::ReadState::empty: return "empty";
    }
    return "";
}

const LayoutFiles* DiskInfo::guess() const {
    const LayoutFiles* best = nullptr;
    for (const LayoutFiles& fit : layouts) {
        if (best == nullptr || fit.fit.score > best->fit.score) best = &fit;
    }
    return best;
}

namespace {

bool isMediaByte(std::int32_t media) { return mediaName(media) != nullptr; }

constexpr std::int32_t olderHeaderSize = 0x2A0;

// The current disk's header size: the older 672 bytes when its first track starts right after
// them, or, with no track inside the disk, when the disk is just that long. An older header's
// entries 160-163 are its first sector's bytes, so only those before them tell.
std::int32_t headerSizeOf(const d88::D88Image& image) {
    std::uint32_t first = UINT32_MAX;
    for (std::int32_t t = 0; t < trackEntriesOf(olderHeaderSize); ++t) {
        const std::uint32_t offset = image.trackOffset(t);
        if (offset != 0 && offset < image.currentDiskSize()) first = std::min(first, offset);
    }
    const bool older = first == UINT32_MAX ? image.currentDiskSize() == olderHeaderSize : first == olderHeaderSize;
    return older ? olderHeaderSize : d88::D88Image::diskHeaderSize;
}

// A header that a D88 image holds: a media byte of the format, room for itself, and its track
// table inside the disk but for a few damaged entries (random bytes point outside it half the time).
bool plausibleHeader(const d88::D88Image& image, std::int32_t headerSize) {
    if (!isMediaByte(image.mediaType()) || image.currentDiskSize() < static_cast<std::uint32_t>(headerSize)) return false;
    int entries = 0, outside = 0;
    for (std::int32_t t = 0; t < trackEntriesOf(headerSize); ++t) {
        const std::uint32_t offset = image.trackOffset(t);
        entries += offset != 0;
        outside += offset > image.currentDiskSize();
    }
    return 4 * outside <= entries;
}

bool plausibleHeader(const d88::D88Image& image) { return plausibleHeader(image, headerSizeOf(image)); }

// The image positions of the sectors listed, as the reader's walk steps from header to header,
// and where the walk goes on after them.
std::uint64_t markCuts(TrackInfo& track, const std::vector<std::uint64_t>& positions, std::uint64_t fileSize) {
    std::uint64_t position = positions.empty() ? 0 : positions.front();
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        position = positions[i];
        const std::uint64_t data = position + d88::D88Image::sectorHeaderSize;
        const std::uint64_t end = data + track.sectors[i].dataSize;
        position = end;
        if (end > fileSize && track.sharedRunAt(static_cast<std::int32_t>(i)) == nullptr) {
            const auto inFile = static_cast<std::int32_t>(fileSize > data ? fileSize - data : 0);
            track.anomalies.push_back({AnomalyKind::dataCut, static_cast<std::int32_t>(i), inFile});
        }
    }
    return position;
}

// Where each header listed lies in the image, as the reader's walk steps from one to the next.
void headerPositions(const std::vector<d88::SectorInfo>& sectors, std::uint64_t start,
                     std::vector<std::uint64_t>& positions) {
    positions.resize(sectors.size());
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        positions[i] = start;
        start += d88::D88Image::sectorHeaderSize + sectors[i].dataSize;
    }
}

constexpr std::uint32_t noSample = 0xFFFFFFFFu;

std::size_t homeSlot(std::uint64_t key, std::size_t size) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (size - 1);
}

}  // namespace

std::uint32_t HeaderPlaces::sampleAt(std::uint64_t position) const {
    if (slots.empty()) return noSample;
    const std::uint64_t key = position + 1;
    for (std::size_t at = homeSlot(key, slots.size());; at = (at + 1) & (slots.size() - 1)) {
        if (slots[at] == 0) return noSample;
        if (slots[at] >> 32 == key && !isHidden(static_cast<std::uint32_t>(slots[at]))) {
            return static_cast<std::uint32_t>(slots[at]);
        }
    }
}

void HeaderPlaces::removeSample(std::uint64_t position, std::uint32_t runAndPlace) {
    const std::size_t mask = slots.size() - 1;
    const std::uint64_t slot = (position + 1) << 32 | runAndPlace;
    std::size_t hole = homeSlot(position + 1, slots.size());
    while (slots[hole] != slot) hole = (hole + 1) & mask;
    // Each later slot of the probe sequence whose home does not lie after the hole moves into it,
    // so that every probe still meets what it met before.
    for (std::size_t at = (hole + 1) & mask; slots[at] != 0; at = (at + 1) & mask) {
        const std::size_t home = homeSlot(slots[at] >> 32, slots.size());
        const bool stays = hole <= at ? hole < home && home <= at : hole < home || home <= at;
        if (stays) continue;
        slots[hole] = slots[at];
        hole = at;
    }
    slots[hole] = 0;
    --used;
}

void HeaderPlaces::rollBack(const d88::D88Image& image, std::uint32_t mark) {
    while (runs.size() > mark) {
        const Run& run = runs.back();
        const auto number = static_cast<std::uint32_t>(runs.size() - 1);
        std::uint64_t position = 0;
        for (std::int32_t place = 0; place < run.length; place += sampleStep) {
            position = samplePositions[run.samples + static_cast<std::uint32_t>(place / sampleStep)];
            removeSample(position, number << 9 | static_cast<std::uint32_t>(place));
        }
        // The last header is a sample of its own, found from the last of the others.
        const std::int32_t last = run.length - 1;
        if (last % sampleStep != 0) {
            std::uint64_t positions[2 * sampleStep];
            const std::int32_t got = runPositions(image, run, last, last, positions);
            if (got == 1) removeSample(positions[0], number << 9 | static_cast<std::uint32_t>(last));
        }
        samplePositions.resize(run.samples);
        runs.pop_back();
    }
}

void HeaderPlaces::addSample(std::uint64_t position, std::uint32_t runAndPlace) {
    // Kept at most three quarters full, so that a probe ends soon.
    if (4 * (used + 1) > 3 * slots.size()) {
        std::vector<std::uint64_t> grown(std::max<std::size_t>(1024, 2 * slots.size()));
        for (const std::uint64_t slot : slots) {
            if (slot == 0) continue;
            std::size_t at = homeSlot(slot >> 32, grown.size());
            while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
            grown[at] = slot;
        }
        slots.swap(grown);
    }
    const std::uint64_t key = position + 1;
    std::size_t at = homeSlot(key, slots.size());
    while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
    slots[at] = key << 32 | runAndPlace;
    ++used;
}

std::int32_t HeaderPlaces::runPositions(const d88::D88Image& image, const Run& run, std::int32_t first, std::int32_t last,
                                        std::uint64_t* positions) const {
    // From the sample at or before first: samples lie every sampleStep places.
    std::uint64_t position = samplePositions[run.samples + static_cast<std::uint32_t>(first / sampleStep)];
    const std::int32_t from = first / sampleStep * sampleStep;
    d88::SectorInfo headers[2 * sampleStep];
    const std::int32_t got = image.listChain(position, headers, std::min(last - from + 1, 2 * sampleStep));
    std::int32_t stored = 0;
    for (std::int32_t i = 0; i < got; ++i) {
        if (from + i >= first) positions[stored++] = position;
        position += d88::D88Image::sectorHeaderSize + headers[static_cast<std::size_t>(i)].dataSize;
    }
    return stored;
}

void HeaderPlaces::describe(const std::vector<std::uint64_t>& positions, std::int32_t begin, std::int32_t end,
                            std::int32_t disk, std::int32_t track) {
    // A run number below 2^23 and a place below 512 share the slot's 32 bits.
    const auto number = static_cast<std::uint32_t>(runs.size());
    runs.push_back({{disk, track, begin}, end - begin, static_cast<std::uint32_t>(samplePositions.size())});
    for (std::int32_t place = 0; place < end - begin; ++place) {
        if (place % sampleStep != 0 && place != end - begin - 1) continue;
        const std::uint64_t position = positions[static_cast<std::size_t>(begin + place)];
        if (place % sampleStep == 0) samplePositions.push_back(static_cast<std::uint32_t>(position));
        addSample(position, number << 9 | static_cast<std::uint32_t>(place));
    }
}

std::vector<SharedRun> HeaderPlaces::share(const d88::D88Image& image, const std::vector<d88::SectorInfo>& sectors,
                                           const std::vector<std::uint64_t>& positions, std::int32_t disk,
                                           std::int32_t track) {
    const auto count = static_cast<std::int32_t>(positions.size());
    if (count == 0) return {};
    // The track's chain a little past its last header, so that a run it enters at its end is met too.
    chain.assign(positions.begin(), positions.end());
    {
        std::uint64_t next = positions.back() + d88::D88Image::sectorHeaderSize + sectors.back().dataSize;
        d88::SectorInfo further[sampleStep];
        const std::int32_t got = image.listChain(next, further, sampleStep);
        for (std::int32_t i = 0; i < got; ++i) {
            chain.push_back(next);
            next += d88::D88Image::sectorHeaderSize + further[i].dataSize;
        }
    }
    // Each header that a run holds, as run << 9 | place: met at a sample, then matched back.
    found.assign(static_cast<std::size_t>(count), noSample);
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(chain.size()); ++j) {
        const std::uint32_t hit = sampleAt(chain[static_cast<std::size_t>(j)]);
        if (hit == noSample) continue;
        const Run& run = runs[hit >> 9];
        const auto place = static_cast<std::int32_t>(hit & 0x1FF);
        const std::int32_t from = place == 0 ? 0 : (place - 1) / sampleStep * sampleStep;
        std::uint64_t before[2 * sampleStep];
        const std::int32_t got = runPositions(image, run, from, place, before);
        for (std::int32_t i = got - 1, k = j;
             i >= 0 && k >= 0 && before[static_cast<std::size_t>(i)] == chain[static_cast<std::size_t>(k)]; --i, --k) {
            if (k < count) found[static_cast<std::size_t>(k)] = (hit & ~0x1FFu) | static_cast<std::uint32_t>(from + i);
        }
    }
    std::vector<SharedRun> shared;
    for (std::int32_t i = 0; i < count;) {
        if (found[static_cast<std::size_t>(i)] == noSample) {
            std::int32_t end = i + 1;
            while (end < count && found[static_cast<std::size_t>(end)] == noSample) ++end;
            describe(positions, i, end, disk, track);
            i = end;
            continue;
        }
        const Run& run = runs[found[static_cast<std::size_t>(i)] >> 9];
        HeaderPlace from = run.first;
        from.sector += static_cast<std::int32_t>(found[static_cast<std::size_t>(i)] & 0x1FF);
        SharedRun* last = shared.empty() ? nullptr : &shared.back();
        if (last != nullptr && last->first + last->count == i && last->from.disk == from.disk &&
            last->from.track == from.track && last->from.sector + last->count == from.sector) {
            ++last->count;
        } else {
            shared.push_back({i, 1, from});
        }
        ++i;
    }
    return shared;
}

namespace {

// The same anomaly of sectors in a row is described once: a track whose every C H is off, or
// hundreds of blank headers, gives a line, not hundreds. The same: of one kind, with the same
// reference (the first sector of their ID, the track's usual N, the bytes in the file), and
// where its line names the data size and N, the same ones.
void foldRuns(TrackInfo& track) {
    std::array<std::size_t, anomalyKinds> lastOfKind;
    lastOfKind.fill(SIZE_MAX);
    std::size_t kept = 0;
    for (const Anomaly& anomaly : track.anomalies) {
        const auto kind = static_cast<std::size_t>(anomaly.kind);
        if (anomaly.sector > 0 && lastOfKind[kind] != SIZE_MAX) {
            Anomaly& run = track.anomalies[lastOfKind[kind]];
            const d88::SectorInfo& sector = track.sectors[static_cast<std::size_t>(anomaly.sector)];
            const d88::SectorInfo& first = track.sectors[static_cast<std::size_t>(run.sector)];
            // The line names the first sector's size or count: the run holds only sectors of the same.
            const bool sameNamed = anomaly.kind == AnomalyKind::otherDataSize || anomaly.kind == AnomalyKind::dataCut
                                       ? sector.dataSize == first.dataSize && sector.n == first.n
                                   : anomaly.kind == AnomalyKind::otherCount ? sector.count == first.count
                                                                              : true;
            if (run.sector + run.count == anomaly.sector && run.reference == anomaly.reference && sameNamed) {
                ++run.count;
                continue;
            }
        }
        lastOfKind[kind] = kept;
        track.anomalies[kept++] = anomaly;
    }
    track.anomalies.resize(kept);
}

// The disk's content hash as its tracks are read in order: each sector's data once, where a
// lookup first reaches it (tracks that share headers reach the same sectors).
struct ContentHash {
    Sha1 sha1;
    std::vector<std::uint8_t> data;  // a sector's, as large as the largest so far
    bool hashing = true;  // false: the sectors are only looked up

    // False when the header at position was taken before; else it is taken from now on.
    bool take(std::uint64_t position);
    void forget(std::uint64_t position);

private:
    std::size_t slotOf(std::uint32_t key) const;

    // Header positions + 1, 0 for a free slot: open addressing, at most three quarters full; made
    // at the first take. A header lies below the reader's position limit, 2^31, so that 32 bits hold it.
    std::vector<std::uint32_t> taken;
    std::size_t used = 0;
};

std::size_t ContentHash::slotOf(std::uint32_t key) const {
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & (taken.size() - 1);
    while (taken[at] != 0 && taken[at] != key) at = (at + 1) & (taken.size() - 1);
    return at;
}

bool ContentHash::take(std::uint64_t position) {
    if (4 * (used + 1) > 3 * taken.size()) {
        std::vector<std::uint32_t> old(std::max<std::size_t>(256, 2 * taken.size()));
        old.swap(taken);
        for (const std::uint32_t key : old) {
            if (key != 0) taken[slotOf(key)] = key;
        }
    }
    const auto key = static_cast<std::uint32_t>(position + 1);
    std::uint32_t& slot = taken[slotOf(key)];
    if (slot != 0) return false;
    slot = key;
    ++used;
    return true;
}

void ContentHash::forget(std::uint64_t position) {
    // Only the last one taken is forgotten, so that no probe passes its slot yet.
    taken[slotOf(static_cast<std::uint32_t>(position + 1))] = 0;
    --used;
}

// Sectors whose ID a lookup does not find: past a header that ends the search; the data of those
// it finds go into the content hash. A sector with no data reads as nothing either way and is
// not told apart.
void readReached(d88::D88Image& image, TrackInfo& track, const std::vector<std::uint64_t>& positions,
                 const std::vector<std::int32_t>& firstWithId, std::uint64_t fileSize, ContentHash& content) {
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        const d88::SectorInfo& sector = track.sectors[i];
        if (firstWithId[i] != static_cast<std::int32_t>(i) || sector.dataSize == 0) continue;
        const bool described = track.sharedRunAt(static_cast<std::int32_t>(i)) == nullptr;
        // Without the hash, which headers were taken tells nothing: only those described here are
        // looked up.
        const bool fresh = content.hashing && content.take(positions[i]);
        if (!described && !fresh) continue;
        // A lookup alone reads a byte: only the hash needs the whole data.
        const std::int32_t size = fresh ? sector.dataSize : 1;
        if (content.data.size() < static_cast<std::size_t>(size)) content.data.resize(static_cast<std::size_t>(size));
        const std::int32_t got =
            image.readSector(track.track, sector.c, sector.h, sector.r, sector.n, content.data.data(), size);
        if (got == 0) {
            if (fresh) content.forget(positions[i]);
            if (described) track.anomalies.push_back({AnomalyKind::notReached, static_cast<std::int32_t>(i)});
            continue;
        }
        if (!fresh) continue;
        const std::uint64_t data = positions[i] + d88::D88Image::sectorHeaderSize;
        const std::uint64_t inFile = fileSize > data ? std::min<std::uint64_t>(sector.dataSize, fileSize - data) : 0;
        content.sha1.add(content.data.data(), static_cast<std::size_t>(inFile));
    }
}

// Of each track, the count of headers that follow its walk's end, before the next track's start
// or the disk's end, with the C and H of its last: a count that ends the walk too soon.
void markHeadersPastCount(const d88::D88Image& image, TrackInfo& track, std::uint64_t walkEnd,
                          std::uint64_t boundary) {
    const d88::SectorInfo& last = track.sectors.back();
    if (last.count != track.sectors.size() || walkEnd >= boundary) return;
    // A few headers at a time: most walks end where the next track starts.
    std::int32_t following = 0;
    for (std::uint64_t position = walkEnd; following < maxSectorsShown;) {
        d88::SectorInfo after[16];
        const std::int32_t got = image.listChain(position, after, 16);
        std::int32_t i = 0;
        for (; i < got; ++i, ++following) {
            if (position + d88::D88Image::sectorHeaderSize > boundary || after[i].c != last.c || after[i].h != last.h) break;
            position += d88::D88Image::sectorHeaderSize + after[i].dataSize;
        }
        if (i < 16) break;
    }
    if (following > 0) {
        track.anomalies.push_back(
            {AnomalyKind::headersPastCount, static_cast<std::int32_t>(track.sectors.size() - 1), following});
    }
}

// Tracks of the disk that start inside another one's headers and data.
void markOverlaps(std::vector<TrackInfo>& tracks, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& regions) {
    std::vector<std::size_t> order(tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return regions[a].first < regions[b].first; });
    std::uint64_t reach = 0;
    std::int32_t reacher = -1;
    for (const std::size_t i : order) {
        // One that starts on a header described before says so already.
        if (!tracks[i].shared.empty() && tracks[i].shared.front().first == 0) continue;
        if (reacher >= 0 && regions[i].first < reach && regions[i].first > regions[static_cast<std::size_t>(reacher)].first) {
            tracks[i].overlaps = tracks[static_cast<std::size_t>(reacher)].track;
        }
        if (regions[i].second > reach) {
            reach = regions[i].second;
            reacher = static_cast<std::int32_t>(i);
        }
    }
}

}  // namespace

std::string notD88Note(const char* programName, std::string_view path, const ImageInfo& image) {
    if (image.d88) return {};
    return noteLine(programName, quotedText(path) + (image.disks == 0 ? " holds no disk: not a D88 image"
                                                                       : " is not a D88 image: its first disk header "
                                                                         "is not one"));
}

ImageInfo inspectImageHeaders(d88::D88Image& image) {
    ImageInfo info;
    info.fileSize = image.imageSize();
    info.disks = image.diskCount();
    info.moreDisks = image.holdsMoreDisks();
    for (std::int32_t index = 0; index < info.disks; ++index) {
        if (!image.selectDisk(index)) continue;
        if (index == 0) info.d88 = plausibleHeader(image);
        info.claimedEnd += image.currentDiskSize();
    }
    return info;
}

namespace {

// The first shared run that begins after place: runs are in place order, and a track may hold
// a hundred of them, which every sector's lookup would pass one by one.
std::vector<SharedRun>::const_iterator runAfter(const std::vector<SharedRun>& shared, std::int32_t place) {
    return std::upper_bound(shared.begin(), shared.end(), place,
                            [](std::int32_t p, const SharedRun& run) { return p < run.first; });
}

}  // namespace

const SharedRun* TrackInfo::sharedRunAt(std::int32_t place) const {
    const auto after = runAfter(shared, place);
    if (after == shared.begin()) return nullptr;
    const SharedRun& run = after[-1];
    return place < run.first + run.count ? &run : nullptr;
}

std::int32_t TrackInfo::sameIdRun(std::int32_t place) const {
    const auto after = runAfter(shared, place);
    const std::size_t limit = after == shared.end() ? sectors.size() : static_cast<std::size_t>(after->first);
    const auto first = static_cast<std::size_t>(place);
    std::size_t end = first + 1;
    while (end < limit && sameIdAndSize(sectors[end], sectors[first])) ++end;
    return static_cast<std::int32_t>(end - first);
}

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index, const filesys::Options& options, Findings findings) {
    HeaderPlaces described;
    return inspectDisk(image, index, described, findings, options);
}

namespace {

// Where the disk's header lies: disks follow one another by the sizes their headers state, as
// the reader indexes them.
std::uint64_t diskStart(d88::D88Image& image, std::int32_t index) {
    std::uint64_t start = 0;
    for (std::int32_t before = 0; before < index && image.selectDisk(before); ++before) start += image.currentDiskSize();
    return start;
}

// The disk's header fields, its disk selected; no track yet.
DiskInfo diskHeader(d88::D88Image& image, std::int32_t index, std::uint64_t start) {
    DiskInfo disk;
    disk.index = index;
    disk.start = start;
    disk.readable = image.selectDisk(index);
    if (!disk.readable) return disk;
    disk.name = image.diskName();
    disk.media = image.mediaType();
    disk.protect = image.protectByte();
    disk.size = image.currentDiskSize();
    disk.headerSize = headerSizeOf(image);
    disk.plausible = plausibleHeader(image, disk.headerSize);
    disk.cutOff = disk.start + disk.size > image.imageSize();
    return disk;
}

// The disk's tracks as listed, at most maxSectorsShown sectors each, and the table's entries that
// give none. An entry at the disk's end is an unused one, as 0 is. cut: of each track, whether it
// lists more.
void listTracks(d88::D88Image& image, DiskInfo& disk, std::vector<bool>& cut) {
    // One entry more than is shown tells a track that records more. Left uninitialised: a listing
    // fills what it returns.
    std::array<d88::SectorInfo, maxSectorsShown + 1> listing;
    const std::int32_t entries = disk.trackEntries();
    // Room for a track at every entry: one allocation, where growing one by one moves the tracks
    // several times over.
    disk.tracks.reserve(static_cast<std::size_t>(entries));
    cut.reserve(static_cast<std::size_t>(entries));
    for (std::int32_t t = 0; t < entries; ++t) {
        const std::uint32_t offset = image.trackOffset(t);
        if (offset == 0 || offset == disk.size) continue;
        const std::int32_t listed = image.listSectors(t, listing.data(), static_cast<std::int32_t>(listing.size()));
        if (listed == 0) {
            // A damaged table mostly points nowhere at many entries: room for them all at once.
            if (disk.absent.empty()) disk.absent.reserve(static_cast<std::size_t>(entries - t));
            disk.absent.push_back({t, offset > disk.size ? TableEntry::pastDisk : TableEntry::pastFile});
            continue;
        }
        disk.tracks.push_back({t, t / 2, t % 2, {listing.begin(), listing.begin() + std::min(listed, maxSectorsShown)}, {}, {}, -1});
        cut.push_back(listed > maxSectorsShown);
    }
}

// Single-sided media whose tracks' first sectors more often hold C = the entry, H 0, than
// C = entry / 2, H = entry mod 2: the tracks are indexed by cylinder.
bool indexedByCylinder(const DiskInfo& disk) {
    if (disk.media != 0x30 && disk.media != 0x40) return false;
    int byCylinder = 0, bySide = 0;
    for (const TrackInfo& track : disk.tracks) {
        const d88::SectorInfo& first = track.sectors.front();
        byCylinder += first.c == track.track && first.h == 0;
        bySide += first.c == track.track / 2 && first.h == track.track % 2;
    }
    return byCylinder > bySide;
}

std::uint64_t trackStartOf(const d88::D88Image& image, const DiskInfo& disk, const TrackInfo& track) {
    return disk.start + image.trackOffset(track.track);
}

}  // namespace

namespace {

// The disk's headers described, as its report describes them, with nothing else of it found.
void describeDisk(d88::D88Image& image, std::int32_t index, HeaderPlaces& described) {
    DiskInfo disk = diskHeader(image, index, diskStart(image, index));
    if (!disk.readable) return;
    std::vector<bool> cut;
    listTracks(image, disk, cut);
    std::vector<std::uint64_t> positions;
    for (const TrackInfo& track : disk.tracks) {
        headerPositions(track.sectors, trackStartOf(image, disk, track), positions);
        described.share(image, track.sectors, positions, index, track.track);
    }
}

}  // namespace

DiskInfo inspectDiskOfImage(d88::D88Image& image, std::int32_t index) {
    HeaderPlaces described;
    for (std::int32_t before = 0; before < index; ++before) describeDisk(image, before, described);
    return inspectDisk(image, index, described);
}

DiskInfo ImagePlaces::inspect(d88::D88Image& image, std::int32_t index) {
    if (diskMarks.empty()) {
        try {
            for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
                diskMarks.push_back(places.mark());
                describeDisk(image, disk, places);
            }
            diskMarks.push_back(places.mark());
        } catch (...) {
            places = HeaderPlaces();
            diskMarks.clear();
            throw;
        }
    }
    // What a report that failed left.
    places.rollBack(image, diskMarks.back());
    if (index < 0 || index >= image.diskCount()) return inspectDisk(image, index, places);
    // As the disks before it left the places: its own runs and those after it are described
    // again, and forgotten after.
    const std::uint32_t end = diskMarks.back();
    places.hide(diskMarks[static_cast<std::size_t>(index)], end);
    DiskInfo disk = inspectDisk(image, index, places);
    places.rollBack(image, end);
    places.hide(0, 0);
    return disk;
}

namespace {

// inspectDisk's work, the disk's header at start; damageOnly: of the anomalies only those that
// are damage, and no track's overlap.
DiskInfo inspectTracks(d88::D88Image& image, std::int32_t index, std::uint64_t start, HeaderPlaces& described,
                       Findings findings, const filesys::Options& options, bool damageOnly) {
    DiskInfo disk = diskHeader(image, index, start);
    if (!disk.readable) return disk;
    const std::uint64_t fileSize = image.imageSize();
    std::vector<bool> cut;
    listTracks(image, disk, cut);
    disk.byCylinder = indexedByCylinder(disk);
    // Where the disk's tracks start, and its end: a walk that its count ends short of the next
    // of them may leave headers of its track behind.
    std::vector<std::uint64_t> starts;
    starts.reserve(disk.tracks.size() + 1);
    for (const TrackInfo& track : disk.tracks) starts.push_back(trackStartOf(image, disk, track));
    starts.push_back(std::min<std::uint64_t>(disk.start + disk.size, fileSize));
    // Most track tables list the tracks in the order of the image: no sort then.
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());

    ContentHash content;
    content.hashing = findings.contentHash;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    if (findings.anomalies) regions.reserve(disk.tracks.size());
    // Each track's anomalies are found here, before most of them fold into runs: a track keeps
    // only what is left, and the room goes on to the next track.
    std::vector<Anomaly> found;
    // Room for each track in turn.
    std::vector<std::uint64_t> positions;
    std::vector<std::int32_t> firstWithId, idSlots;
    for (std::size_t k = 0; k < disk.tracks.size(); ++k) {
        TrackInfo& track = disk.tracks[k];
        if (disk.byCylinder) {
            track.cylinder = track.track;
            track.head = 0;
        }
        if (!findings.anomalies && !content.hashing) continue;
        const std::uint64_t start = trackStartOf(image, disk, track);
        headerPositions(track.sectors, start, positions);
        if (findings.anomalies) track.shared = described.share(image, track.sectors, positions, index, track.track);
        firstPositions(track.sectors, firstWithId, idSlots);
        if (!findings.anomalies) {
            // The hash alone: what its lookups tell is not kept.
            readReached(image, track, positions, firstWithId, fileSize, content);
            track.anomalies.clear();
            continue;
        }
        // Sectors described before are not described again; what is true of the track's walk
        // alone (the gaps among its records, its count) stays.
        found.clear();
        track.anomalies = std::move(found);
        if (damageOnly) {
            findCountDamage(track.sectors, track.shared, track.anomalies);
        } else {
            findAnomalies(track.cylinder, track.head, track.sectors, firstWithId, track.shared, track.anomalies);
        }
        if (cut[k]) track.anomalies.push_back({AnomalyKind::listingCut});
        readReached(image, track, positions, firstWithId, fileSize, content);
        const std::uint64_t end = markCuts(track, positions, fileSize);
        if (const auto next = std::lower_bound(starts.begin(), starts.end(), end); !cut[k] && next != starts.end()) {
            markHeadersPastCount(image, track, end, *next);
        }
        foldRuns(track);
        // Some bytes of a next header, but not all: the walk ends there for want of them.
        if (!cut[k] && end < fileSize && end + d88::D88Image::sectorHeaderSize > fileSize) {
            track.anomalies.push_back({AnomalyKind::headersCut});
        }
        regions.emplace_back(start, end);
        found = std::move(track.anomalies);
        track.anomalies.assign(found.begin(), found.end());
    }
    if (findings.anomalies && !damageOnly) markOverlaps(disk.tracks, regions);
    if (content.hashing) disk.contentSha1 = content.sha1.hex();
    content = ContentHash{};  // its headers taken, a table as large as the disk's, are done with
    if (findings.layouts) disk.layouts = fittingLayouts(image, disk, indexOf(disk), options);
    return disk;
}

}  // namespace

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index, HeaderPlaces& described, Findings findings,
                     const filesys::Options& options) {
    return inspectTracks(image, index, diskStart(image, index), described, findings, options, false);
}

void inspectDamage(d88::D88Image& image, const std::function<void(const DiskInfo&)>& each) {
    HeaderPlaces described;
    std::uint64_t start = 0;
    for (std::int32_t index = 0; index < image.diskCount(); ++index) {
        const DiskInfo disk = inspectTracks(image, index, start, described, structureOnly, {}, true);
        start += disk.size;
        each(disk);
    }
}

namespace {

const char* tableEntryText(TableEntry entry) {
    return entry == TableEntry::pastDisk ? "the track table points past the disk's size"
                                         : "the track table points past the end of the file";
}

// "(sectors 5-9 of track 00)", numbered from 1 as the anomalies number them.
void appendSharedRunText(std::string& out, const SharedRun& run, std::int32_t disk) {
    if (run.count == 1) {
        appendFormat(out, "(sector %d of ", run.from.sector + 1);
    } else {
        appendFormat(out, "(sectors %d-%d of ", run.from.sector + 1, run.from.sector + run.count);
    }
    if (run.from.disk != disk) appendFormat(out, "disk %d ", run.from.disk + 1);
    appendFormat(out, "track %02x)", static_cast<unsigned>(run.from.track));
}

// What the header's other fields say, and the content's hash.
std::string diskFieldsText(const DiskInfo& disk) {
    const char* media = mediaName(disk.media);
    std::string text = media != nullptr ? std::string(media) : "media unknown";
    text += formatText(", header %d bytes, tracks indexed %s, ", disk.headerSize, disk.byCylinder ? "by cylinder" : "C x 2 + H");
    if (!disk.writeProtected()) {
        text += "not write-protected";
    } else {
        text += "write-protected";
        if (disk.protect != 0x10) text += formatText(" (byte %02x)", unsigned{disk.protect});
    }
    return text + ", content SHA-1 " + disk.contentSha1;
}

// "track 03: ..." or "tracks 06-27: ...", made by hand: a damaged table gives dozens of them.
std::string absentLine(std::int32_t first, std::int32_t last, TableEntry entry) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto hex = [&](std::string& line, std::int32_t track) {
        line += digits[track >> 4 & 15];
        line += digits[track & 15];
    };
    std::string line;
    line.reserve(64);
    line += first == last ? "track " : "tracks ";
    hex(line, first);
    if (first != last) {
        line += '-';
        hex(line, last);
    }
    line += ": ";
    line += tableEntryText(entry);
    return line;
}

// The disk's own problems, a line each; runs of absent tracks on one line.
std::vector<std::string> diskProblemLines(const DiskInfo& disk) {
    std::vector<std::string> lines;
    lines.reserve(2 + disk.absent.size());
    if (!disk.plausible) lines.emplace_back("its header is not one of a D88 image");
    if (disk.cutOff) lines.emplace_back("cut off: the file ends before the disk's size");
    for (std::size_t i = 0; i < disk.absent.size();) {
        std::size_t last = i;
        while (last + 1 < disk.absent.size() && disk.absent[last + 1].entry == disk.absent[i].entry &&
               disk.absent[last + 1].track == disk.absent[last].track + 1) {
            ++last;
        }
        lines.push_back(absentLine(disk.absent[i].track, disk.absent[last].track, disk.absent[i].entry));
        i = last + 1;
    }
    return lines;
}

std::string diskProblemsText(const DiskInfo& disk) {
    std::string text;
    for (const std::string& line : diskProblemLines(disk)) {
        text += "  ! ";
        text += line;
        text += "\r\n";
    }
    return text;
}

const char* tableEntryName(TableEntry entry) { return entry == TableEntry::pastDisk ? "pastDisk" : "pastFile"; }

}  // namespace

std::string imageText(const ImageInfo& image, const std::string& path) {
    std::string text = formatText("%s: %s\r\n", path.c_str(), counted(image.disks, "disk").c_str());
    if (!image.d88) {
        text += image.disks == 0 ? formatText("  ! not a D88 image: %s, less than a disk header\r\n",
                                              counted(static_cast<std::int64_t>(image.fileSize), "byte").c_str())
                                 : "  ! not a D88 image: its first disk header is not one\r\n";
    }
    if (image.cutOff()) {
        text += formatText("  ! cut off: the disk headers claim %llu bytes, the file holds %llu\r\n",
                           static_cast<unsigned long long>(image.claimedEnd),
                           static_cast<unsigned long long>(image.fileSize));
    }
    if (image.bytesPast() > 0) {
        text += formatText("  ! %s after the last disk\r\n",
                           counted(static_cast<std::int64_t>(image.bytesPast()), "byte").c_str());
    }
    if (image.moreDisks) {
        text += formatText("  ! more than %d disks: only the first %d are read\r\n", d88::D88Image::maxDisks,
                           d88::D88Image::maxDisks);
    }
    return text;
}

namespace {

bool isDamage(AnomalyKind kind) {
    switch (kind) {
        case AnomalyKind::listingCut:
        case AnomalyKind::notReached:
        case AnomalyKind::dataCut:
        case AnomalyKind::headersCut:
        case AnomalyKind::otherCount:
        case AnomalyKind::swappedCount:
        case AnomalyKind::headersPastCount: return true;
        default: return false;
    }
}

// The text's "  ! ..." lines, without their indent and mark and CR LF.
void addMarkedLines(const std::string& text, std::vector<std::string>& lines) {
    for (std::size_t at = 0; (at = text.find("! ", at)) != std::string::npos;) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at + 2, end - at - 2));
        at = end;
    }
}

}  // namespace

std::vector<std::string> damageLines(const DiskInfo& disk) {
    if (!disk.readable) return {"its header cannot be read"};
    std::vector<std::string> lines = diskProblemLines(disk);
    for (const TrackInfo& track : disk.tracks) {
        for (const Anomaly& anomaly : track.anomalies) {
            if (isDamage(anomaly.kind)) {
                std::string line = formatText("track %02x: ", static_cast<unsigned>(track.track));
                appendAnomalyText(line, track, anomaly);
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

std::vector<std::string> damageLines(const ImageInfo& image) {
    std::vector<std::string> lines;
    addMarkedLines(imageText(image, ""), lines);
    return lines;
}

nlohmann::ordered_json imageJson(const ImageInfo& image, const std::string& path) {
    Json problems = Json::array();
    if (!image.d88) problems.push_back(objectOf<Json>({{"kind", "notD88"}}));
    if (image.cutOff()) problems.push_back(objectOf<Json>({{"kind", "cutOff"}, {"claimed", image.claimedEnd}}));
    if (image.bytesPast() > 0) {
        problems.push_back(objectOf<Json>({{"kind", "bytesPast"}, {"bytes", image.bytesPast()}}));
    }
    if (image.moreDisks) problems.push_back(objectOf<Json>({{"kind", "moreDisks"}, {"read", d88::D88Image::maxDisks}}));
    Json json = objectWith<Json>(8);
    json["image"] = path;
    json["size"] = image.fileSize;
    json["problems"] = std::move(problems);
    return json;
}

nlohmann::ordered_json dumpMarksJson(const DumpMarks& marks) {
    Json json = Json::array();
    for (const auto& [status, sectors] : marks.statuses) {
        json.push_back(objectOf<Json>({{"status", status}, {"meaning", statusMeaning(status)}, {"sectors", sectors}}));
    }
    if (marks.deleted > 0) json.push_back(objectOf<Json>({{"deleted", true}, {"sectors", marks.deleted}}));
    return json;
}

std::string dumpMarksText(const DumpMarks& marks) {
    if (marks.sectors == 0) return "";
    std::string text = "; the dump marked " + counted(marks.sectors, "sector") + " of it:";
    const char* separator = " ";
    for (const auto& [status, sectors] : marks.statuses) {
        const char* meaning = statusMeaning(status);
        text += formatText("%s%d status %02x%s%s%s", separator, sectors, unsigned{status}, *meaning != 0 ? " (" : "", meaning,
                           *meaning != 0 ? ")" : "");
        separator = ", ";
    }
    if (marks.deleted > 0) text += formatText("%s%d deleted", separator, marks.deleted);
    return text;
}

std::string entryText(const FileEntry& file, const CharacterDecoder& decoder) {
    const filesys::Entry& entry = file.entry;
    std::string text = "\"" + escapedText(pathOf(entry), decoder) + "\"";
    const char* separator = " at ";
    for (const auto& [key, value] : entry.location) {
        text += formatText("%s%s %02llx", separator, key.c_str(), static_cast<unsigned long long>(value));
        separator = " ";
    }
    if (entry.directory) {
        text += ", folder";
    } else {
        std::string state = "whole";
        if (file.state == filesys::ReadState::partial) state = "partial, " + counted(file.bytesRead, "byte") + " read";
        if (file.state == filesys::ReadState::firstSectorMissing) state = "first sector missing";
        if (file.state == filesys::ReadState::empty) state = "empty";
        text += ", " + counted(entry.size, "byte") + ": " + state + dumpMarksText(file.marks);
    }
    for (const auto& [key, value] : entry.facts) text += "; " + key + " " + value;
    if (entry.modified) text += "; modified " + dateTimeText(*entry.modified, ' ');
    for (const std::string& damage : entry.damage) text += "; damaged: " + damage;
    if (file.sharedSectors > 0) text += "; " + counted(file.sharedSectors, "sector") + " shared with other entries";
    return text;
}

std::string fitText(const LayoutFiles& fit) {
    std::string text = fit.system->description;
    if (!fit.fit.variant.empty()) text += ", " + fit.fit.variant;
    return text + formatText(" (fit %d: %s)", fit.fit.score, fit.fit.evidence.c_str());
}

std::string guessText(const DiskInfo& disk) {
    if (const LayoutFiles* guess = disk.guess()) {
        const std::string files = counted(guess->files, "file");
        if (guess->system->extractor != nullptr) {
            return formatText("layout %s, %s: run %s", guess->system->name, files.c_str(), guess->system->extractor);
        }
        return formatText("layout %s, %s: %s; run d88extract", guess->system->name, files.c_str(), fitText(*guess).c_str());
    }
    std::string programs;
    bool others = false;
    for (const filesys::FileSystem& system : filesys::fileSystems()) {
        if (system.extractor != nullptr) {
            programs += (programs.empty() ? "" : " or ") + std::string(system.extractor);
        } else {
            others = true;
        }
    }
    const std::string text = "layout unknown: no directory that " + programs + " reads";
    return others ? text + ", and no other file system fits" : text;
}

void writeDiskText(const DiskInfo& disk, const CharacterDecoder& decoder, const TextOutput& out) {
    if (!disk.readable) return out(formatText("disk %d: its header cannot be read\r\n", disk.index + 1));
    std::string text = formatText("disk %d: \"%s\", media 0x%02x, %s, %s present\r\n",
                                  disk.index + 1, escapedText(disk.name, decoder).c_str(),
                                  static_cast<unsigned>(disk.media), counted(disk.size, "byte").c_str(),
                                  counted(static_cast<std::int64_t>(disk.tracks.size()), "track").c_str());
    text += "  " + diskFieldsText(disk) + "\r\n";
    text += diskProblemsText(disk);
    text += layoutText(disk, decoder);
    out(text);
    for (const TrackInfo& track : disk.tracks) {
        // A track at a time, so that what is held is a track's text, whatever the disk's.
        text.clear();
        appendFormat(text, "  track %02x:", static_cast<unsigned>(track.track));
        // FM is said once of a track of FM sectors, else of each FM sector.
        const bool allFm = std::all_of(track.sectors.begin(), track.sectors.end(), isFm);
        if (allFm) text.insert(text.size() - 1, " (FM)");
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            text += i == 0 ? " " : ", ";
            if (const SharedRun* run = track.sharedRunAt(static_cast<std::int32_t>(i))) {
                appendSharedRunText(text, *run, disk.index);
                i += static_cast<std::size_t>(run->count - 1);
            } else {
                text += idText(track.sectors[i]);
                if (!allFm && isFm(track.sectors[i])) text += " FM";
                const std::int32_t sameId = track.sameIdRun(static_cast<std::int32_t>(i));
                if (sameId > 1) appendFormat(text, " x%d", sameId);
                i += static_cast<std::size_t>(sameId - 1);
            }
        }
        text += "\r\n";
        if (track.overlaps >= 0) {
            appendFormat(text, "    ! it starts inside the headers and data of track %02x\r\n",
                         static_cast<unsigned>(track.overlaps));
        }
        for (const Anomaly& anomaly : track.anomalies) {
            text += "    ! ";
            appendAnomalyText(text, track, anomaly);
            text += "\r\n";
        }
        out(text);
    }
}

std::string diskText(const DiskInfo& disk, const CharacterDecoder& decoder) {
    std::string text;
    writeDiskText(disk, decoder, [&text](const std::string& part) { text += part; });
    return text;
}

namespace {

// The disk's object with its tracks left out, "tracks" an empty array in its place.
Json diskJsonWithoutTracks(const DiskInfo& disk, const CharacterDecoder& decoder) {
    if (!disk.readable) return objectOf<Json>({{"index", disk.index + 1}, {"error", "its header cannot be read"}});
    Json absent = Json::array();
    for (const AbsentTrack& track : disk.absent) {
        absent.push_back(objectOf<Json>({{"track", track.track}, {"entry", tableEntryName(track.entry)}}));
    }
    Json json = objectOf<Json>({{"index", disk.index + 1}, {"name", escapedText(disk.name, decoder)},
                                {"nameHex", hexBytes(disk.name)}, {"media", disk.media}, {"size", disk.size},
                                {"tracksPresent", disk.tracks.size()}},
                               16);
    const char* media = mediaName(disk.media);
    json["mediaName"] = media != nullptr ? Json(media) : Json();
    json["headerSize"] = disk.headerSize;
    json["writeProtected"] = disk.writeProtected();
    json["trackIndex"] = disk.byCylinder ? "cylinder" : "cylinderHead";
    json["contentSha1"] = disk.contentSha1;
    json["d88Header"] = disk.plausible;
    json["cutOff"] = disk.cutOff;
    if (const LayoutFiles* guess = disk.guess()) {
        json["layout"] = guess->system->name;
        json["extractor"] = guess->system->extractor != nullptr ? guess->system->extractor : "d88extract";
        json["files"] = guess->files;
    } else {
        json["layout"] = "unknown";
        json["extractor"] = nullptr;
        json["files"] = nullptr;
    }
    json["layouts"] = layoutsJson(disk, decoder);
    json["tracks"] = Json::array();
    json["tracksAbsent"] = std::move(absent);
    return json;
}

}  // namespace

nlohmann::ordered_json diskJson(const DiskInfo& disk, const CharacterDecoder& decoder) {
    // The document writeDiskJson writes, read back: one rendering of the disk.
    std::string text;
    writeDiskJson(disk, decoder, [&text](const std::string& part) { text += part; });
    return Json::parse(text);
}

void writeDiskJson(const DiskInfo& disk, const CharacterDecoder& decoder, const TextOutput& out) {
    const std::string text = jsonText(diskJsonWithoutTracks(disk, decoder));
    // The tracks' place: the disk's own members are written before it, its tracks one by one into
    // it, so that what is held is one track's document, whatever the disk's.
    const std::size_t at = disk.readable ? text.rfind(",\"tracks\":[],\"tracksAbsent\":") : std::string::npos;
    if (at == std::string::npos) return out(text);
    const std::size_t inside = at + sizeof ",\"tracks\":[" - 1;
    out(text.substr(0, inside));
    std::string track;
    for (std::size_t i = 0; i < disk.tracks.size(); ++i) {
        track.clear();
        if (i > 0) track += ',';
        appendTrackJson(track, disk.tracks[i]);
        out(track);
    }
    out(text.substr(inside));
}

std::string jsonText(nlohmann::ordered_json&& value) { return releasedText(std::move(value)); }
