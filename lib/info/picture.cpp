/*
 * Draws an inspected disk as an SVG document: a title, a legend, a grid with a row for each track
 * up to the last one present, and a list of the files of the guessed layout. The sizes and the
 * file list are worked out first, because the document's start states its height, and the text is
 * then handed to the caller in parts, the grid a row at a time. For each track the anomalies are
 * turned into one cell a sector, and neighbouring cells that show the same are merged into one
 * box. Which file or directory uses a sector is gathered once for the disk and looked up for each
 * box. A cell's colour comes from its kind's class and its outline from the layout's, so the class
 * names written into the cells must match those in the style sheet.
 */
#include "picture.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "text_output.h"

namespace {

constexpr int margin = 10;
constexpr int labelWidth = 36;
constexpr int columnHeaderHeight = 14;
constexpr int cell = 30;  // a sector's square
constexpr int pitch = cell + 2;
constexpr int lineHeight = 16;

// What a cell shows, by colour. A sector with several anomalies shows the first that applies,
// in this order; its tooltip names them all.
enum class CellKind {
    // The values serve twice: as ranks, where the lower one wins in sectorCells, and as indexes
    // into kindStyles. The value missing is for the cells that trackRow adds after the sectors;
    // cellKind does not return it.
    present, notReached, dataCut, dumpMarked, duplicateId, otherSizeCode, otherDataSize, otherCylinderHead, otherCount,
    missing
};

// The class name goes into both the cells and the style sheet. The legend is plain text, escaped
// when it is drawn.
struct KindStyle {
    const char* cssClass;
    const char* fill;
    const char* legend;
};

// One row for each CellKind, in the same order: styleOf takes the row by the kind's value and
// checks nothing, so a kind that is added or moved needs its row added or moved as well.
constexpr KindStyle kindStyles[] = {
    {"present", "#a6d96a", "present"},
    {"notReached", "#bababa", "not reached: a header before it counts 0 sectors, a lookup stops there"},
    {"dataCut", "#f46d43", "data cut by the end of the file"},
    {"dumpMarked", "#e7298a", "marked by the dump: a status of its read (a CRC error, ...) or the deleted-data mark"},
    {"duplicateId", "#fdae61", "same ID as an earlier sector (the reader finds the first)"},
    {"otherSizeCode", "#92c5de", "size code N other than the track's"},
    {"otherDataSize", "#fee08b", "data size not 128 x 2^N"},
    {"otherCylinderHead", "#c2a5cf", "C H not those of the track"},
    {"otherCount", "#80cdc1", "a sector count that does not fit the track's headers"},
    {"missing", "#ffffff", "record number missing (after the track's sectors)"},
};

const KindStyle& styleOf(CellKind kind) { return kindStyles[static_cast<int>(kind)]; }

// Fits element text and double-quoted attributes; a single quote stays as it is. Bytes above 0x7F
// pass through, so UTF-8 text stays UTF-8.
std::string xmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// A name from the disk as XML text, as the reports show names.
std::string xmlName(const std::string& name, const CharacterDecoder& decoder) {
    // XML escaping comes last, so that a < or & in the decoder's output is escaped too.
    return xmlEscaped(escapedText(name, decoder));
}

// The numbers of every cell, written without a format string: a picture has thousands.
void appendNumber(std::string& out, long long value) { out += std::to_string(value); }

void appendHex(std::string& out, unsigned value) {
    // Two lower-case digits, so 0x1A gives "1a". A larger value has to leave here, since value >>
    // 4 would index past the 16 digits below.
    if (value > 0xFF) return appendFormat(out, "%02x", value);
    out += "0123456789abcdef"[value >> 4];
    out += "0123456789abcdef"[value & 15];
}

std::string hexByte(unsigned value) {
    std::string text;
    appendHex(text, value);
    return text;
}

// Starts with a blank, so it can follow the element's name or another attribute directly.
void appendAttribute(std::string& out, const char* name, long long value) {
    out += ' ';
    out += name;
    out += "=\"";
    appendNumber(out, value);
    out += '"';
}

// The text goes in as it is, so the caller must have escaped it. In SVG, y is the text's baseline
// and not its top.
void textElement(std::string& out, int x, int y, const char* cssClass, const std::string& xmlText) {
    out += "<text";
    appendAttribute(out, "x", x);
    appendAttribute(out, "y", y);
    out += " class=\"";
    out += cssClass;
    out += "\">";
    out += xmlText;
    out += "</text>\n";
}

// A sector's anomalies, at most one of each kind, by kind.
struct SectorCell {
    CellKind kind = CellKind::present;
    // Indexed by AnomalyKind, nullptr where the sector has none of that kind. The pointers lead
    // into the track's own anomalies, so a cell must not outlive its track.
    std::array<const Anomaly*, anomalyKinds> anomalies{};

    // Tells whether two sectors can share a box: the same kinds of anomaly with the same
    // references, since the tooltip states both. The pointers themselves may differ, as equal
    // anomalies can be separate objects. The colour follows from the kinds and needs no test; ID
    // and data size are not compared, because trackRow compares cells within a run of one ID.
    bool operator==(const SectorCell& other) const {
        for (std::size_t k = 0; k < anomalyKinds; ++k) {
            const Anomaly* a = anomalies[k];
            const Anomaly* b = other.anomalies[k];
            if ((a == nullptr) != (b == nullptr) || (a != nullptr && a->reference != b->reference)) return false;
        }
        return true;
    }
};

CellKind cellKind(AnomalyKind kind) {
    switch (kind) {
        case AnomalyKind::notReached: return CellKind::notReached;
        case AnomalyKind::dataCut: return CellKind::dataCut;
        case AnomalyKind::duplicateId: return CellKind::duplicateId;
        case AnomalyKind::otherSizeCode: return CellKind::otherSizeCode;
        case AnomalyKind::otherDataSize: return CellKind::otherDataSize;
        case AnomalyKind::dumpStatus:
        case AnomalyKind::deletedMark: return CellKind::dumpMarked;
        case AnomalyKind::otherCount:
        case AnomalyKind::swappedCount:
        case AnomalyKind::headersPastCount: return CellKind::otherCount;
        // Meant for otherCylinderHead, but a kind of anomaly added without a case of its own would
        // land here too, as it would in the default of appendTooltipNote.
        default: return CellKind::otherCylinderHead;
    }
}

// What the tooltip says of an anomaly of a sector.
void appendTooltipNote(std::string& out, const Anomaly& anomaly) {
    switch (anomaly.kind) {
        case AnomalyKind::notReached: out += "a lookup does not reach it"; return;
        case AnomalyKind::dataCut:
            return appendFormat(out, anomaly.reference == 1 ? "only %d data byte in the file"
                                                            : "only %d data bytes in the file",
                                anomaly.reference);
        // The reference counts from 0 and the picture from 1: reference 4 reads "same ID as sector
        // 5".
        case AnomalyKind::duplicateId: return appendFormat(out, "same ID as sector %d", anomaly.reference + 1);
        case AnomalyKind::otherSizeCode:
            return appendFormat(out, "N other than the track's %02x", static_cast<unsigned>(anomaly.reference));
        case AnomalyKind::otherDataSize: out += "data size not 128 x 2^N"; return;
        case AnomalyKind::dumpStatus: {
            // For a status with no known meaning this is an empty text, and the colon is then left
            // out with it.
            const char* meaning = statusMeaning(static_cast<std::uint8_t>(anomaly.reference));
            return appendFormat(out, "the dump's status %02x%s%s", static_cast<unsigned>(anomaly.reference),
                                *meaning != 0 ? ": " : "", meaning);
        }
        case AnomalyKind::deletedMark: out += "deleted-data mark"; return;
        case AnomalyKind::otherCount: return appendFormat(out, "count other than the first header's %d", anomaly.reference);
        case AnomalyKind::swappedCount: return appendFormat(out, "count right only byte-swapped, as %d", anomaly.reference);
        case AnomalyKind::headersPastCount:
            return appendFormat(out, "its count ends the walk before %d more headers of the track", anomaly.reference);
        default: out += "C H other than the track's";
    }
}

// Spreads each anomaly over the sectors it stands for: one at sector 3 with count 4 marks cells 3
// to 6. That range must lie within the sectors listed, as there is one cell for each and no check
// here.
std::vector<SectorCell> sectorCells(const TrackInfo& track) {
    std::vector<SectorCell> cells(track.sectors.size());
    for (const Anomaly& anomaly : track.anomalies) {
        // Without a sector the anomaly is about the track as a whole and belongs to no cell.
        if (anomaly.sector < 0) continue;
        const CellKind kind = cellKind(anomaly.kind);
        for (std::int32_t place = anomaly.sector; place < anomaly.sector + anomaly.count; ++place) {
            SectorCell& target = cells[static_cast<std::size_t>(place)];
            // present has the lowest value, so it must be tested by itself or nothing would ever
            // replace it. Among the others the lower value wins whatever the order they come in:
            // dumpMarked followed by dataCut ends as dataCut, and so does the reverse.
            if (target.kind == CellKind::present || kind < target.kind) target.kind = kind;
            target.anomalies[static_cast<std::size_t>(anomaly.kind)] = &anomaly;
        }
    }
    return cells;
}

// Each run of missing records is one cell, so that a picture grows with the sectors recorded.
std::vector<const Anomaly*> missingRecords(const TrackInfo& track) {
    // These point into the track's anomalies and keep their order there, which is the order of the
    // cells after the sectors.
    std::vector<const Anomaly*> runs;
    for (const Anomaly& anomaly : track.anomalies) {
        if (anomaly.kind == AnomalyKind::missingRecords) runs.push_back(&anomaly);
    }
    return runs;
}

// A file read only in part, or one its file system finds damaged.
bool partOnly(const FileEntry& entry) {
    return entry.state == filesys::ReadState::partial || !entry.entry.damage.empty();
}

// What the guessed layout puts in each sector: "D" for its directory, else the number of the
// first file read from it; every user, for the tooltip. One entry a sector that a read goes
// through, not a text: a file's read goes through hundreds.
class Marks {
public:
    // The directory's sectors go in first and then the files' in entry order; the stable sort by
    // place keeps that order among the users of one sector. So the first user found is the
    // directory if it uses the sector, else the file of the lowest number. Without a guess there
    // are no uses, and every lookup comes back empty.
    Marks(const LayoutFiles* guess, const CharacterDecoder& decoder) : guess(guess) {
        if (guess == nullptr) return;
        for (const filesys::SectorPlace& place : guess->directorySectors) uses.push_back({keyOf(place.track, place.position), directory});
        for (std::size_t i = 0; i < guess->entries.size(); ++i) {
            const FileEntry& entry = guess->entries[i];
            // Added for every entry, even one without sectors, so that an entry's index is also
            // the index of its name.
            names.push_back(xmlName(entry.entry.name, decoder));
            for (const filesys::SectorPlace& place : entry.entry.sectors) {
                uses.push_back({keyOf(place.track, place.position), static_cast<std::int32_t>(i)});
            }
        }
        // By place, each place's users in the order above.
        std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.place < b.place; });
    }

    // The users of the sector at the place: directory, else an entry's index, in order.
    struct Use {
        // The key that keyOf makes of track and position.
        std::uint32_t place;
        std::int32_t user;
    };
    // Below every entry index, so it cannot be mistaken for a file.
    static constexpr std::int32_t directory = -1;

    // Finds the sector's users by binary search, as a range of pointers into uses; both pointers
    // are equal when nothing uses it. The comparison looks at the place alone, so the user in the
    // searched value does not matter.
    std::pair<const Use*, const Use*> usersOf(std::int32_t track, std::int32_t position) const {
        const auto [begin, end] = std::equal_range(uses.begin(), uses.end(), Use{keyOf(track, position), directory},
                                                   [](const Use& a, const Use& b) { return a.place < b.place; });
        // Offsets from data() are used because the end iterator may not be dereferenced to get a
        // pointer.
        return {uses.data() + (begin - uses.begin()), uses.data() + (end - uses.begin())};
    }
    bool partial(const Use& use) const {
        // The directory must be ruled out first: its -1 would become a huge index into the
        // entries.
        return use.user != directory && partOnly(guess->entries[static_cast<std::size_t>(use.user)]);
    }
    // "directory", or the file's number and name, as the tooltip names a user.
    void appendUser(std::string& out, const Use& use) const {
        if (use.user == directory) {
            out += "directory";
            return;
        }
        out += "file ";
        appendNumber(out, use.user + 1);
        out += " \"";
        out += names[static_cast<std::size_t>(use.user)];
        out += '"';
    }

private:
    // Track in the upper 16 bits and position in the lower, so sorting by key goes by track and
    // then by position. Track 3, position 5 gives 0x30005. A position above 0xFFFF would spill
    // into the track.
    static std::uint32_t keyOf(std::int32_t track, std::int32_t position) {
        return static_cast<std::uint32_t>(track) << 16 | static_cast<std::uint32_t>(position);
    }

    // Not owned: it must stay valid for as long as the marks are used.
    const LayoutFiles* guess;
    std::vector<Use> uses;
    std::vector<std::string> names;  // of each entry, as XML text
};

// The square of a sector, or one box over count sectors in a row that hold one ID and show the
// same: its colour by its classes, the tooltip that writeTooltip appends, its record number, the
// layout's mark. Written straight into the row: a row has hundreds.
template <typename WriteTooltip>
void cellGroup(std::string& out, std::int32_t track, const char* idKind, std::size_t number, const char* kindClass,
               const char* markClass, int x, int y, int count, const WriteTooltip& writeTooltip,
               const std::string& record, const std::string& mark) {
    // Spans the gaps between the cells it covers but not the one after the last: one sector gives
    // 30, three give 3 x 32 - 2 = 94.
    const int width = count * pitch - (pitch - cell);
    // The id is made of decimal numbers, while labels and tooltips show tracks in hex: the fifth
    // sector of track 10 is track10-sector5.
    out += "<g id=\"track";
    appendNumber(out, track);
    out += '-';
    out += idKind;
    appendNumber(out, static_cast<long long>(number));
    out += "\" class=\"";
    out += kindClass;
    // The layout's classes bring their own leading blank, or are empty.
    out += markClass;
    out += "\">\n<rect";
    appendAttribute(out, "x", x);
    appendAttribute(out, "y", y);
    appendAttribute(out, "width", width);
    appendAttribute(out, "height", cell);
    out += "><title>";
    writeTooltip(out);
    out += "</title></rect>\n<text";
    appendAttribute(out, "x", x + width / 2);
    appendAttribute(out, "y", y + 11);
    out += " class=\"record\">";
    out += record;
    out += "</text>\n";
    // Stands near the left edge's first cell even when the box covers several, since the mark
    // belongs to the first sector.
    if (!mark.empty()) textElement(out, x + cell / 2, y + cell - 4, "mark", mark);
    out += "</g>\n";
}

// Describes count sectors from place i by the first of them, so they must share its ID, data size
// and anomalies. Places count from 0 and the text from 1: i = 4 with count 3 reads "sectors 5-7".
void appendSectorTooltip(std::string& tooltip, const TrackInfo& track, std::size_t i, std::size_t count,
                         const SectorCell& cell, const Marks& marks, std::pair<const Marks::Use*, const Marks::Use*> users) {
    const d88::SectorInfo& sector = track.sectors[i];
    tooltip += "track ";
    appendHex(tooltip, static_cast<unsigned>(track.track));
    tooltip += count == 1 ? ", sector " : ", sectors ";
    appendNumber(tooltip, static_cast<long long>(i + 1));
    if (count > 1) {
        tooltip += '-';
        appendNumber(tooltip, static_cast<long long>(i + count));
    }
    tooltip += ": ";
    for (const unsigned byte : {unsigned{sector.c}, unsigned{sector.h}, unsigned{sector.r}, unsigned{sector.n}}) {
        appendHex(tooltip, byte);
        tooltip += ' ';
    }
    // The loop leaves a blank after the last ID byte; turning it into a comma gives, for example,
    // "00 00 01 01, 256 data bytes".
    tooltip.back() = ',';
    tooltip += ' ';
    appendNumber(tooltip, sector.dataSize);
    tooltip += sector.dataSize == 1 ? " data byte" : " data bytes";
    if (isFm(sector)) tooltip += ", FM";
    // Goes through the kinds in the order of AnomalyKind, not in the order the anomalies were
    // found.
    for (const Anomaly* anomaly : cell.anomalies) {
        if (anomaly == nullptr) continue;
        tooltip += "; ";
        appendTooltipNote(tooltip, *anomaly);
    }
    for (const Marks::Use* use = users.first; use != users.second; ++use) {
        tooltip += use == users.first ? "; " : ", ";
        marks.appendUser(tooltip, *use);
    }
}

// Sectors described on an earlier track: one box over their places, naming where.
void sharedBox(std::string& out, const std::string& id, int x, int y, const SharedRun& run, std::int32_t disk) {
    // The box covers as many cells as the run has sectors, so what follows keeps its column. The
    // text names the disk only when it is another one than the disk drawn: from sector 0 with
    // count 16 reads "sectors 1-16 of track ...".
    const int width = run.count * pitch - (pitch - cell);
    std::string where = run.count == 1 ? formatText("sector %d", run.from.sector + 1)
                                       : formatText("sectors %d-%d", run.from.sector + 1, run.from.sector + run.count);
    where += run.from.disk == disk ? formatText(" of track %02x", static_cast<unsigned>(run.from.track))
                                   : formatText(" of disk %d track %02x", run.from.disk + 1,
                                                static_cast<unsigned>(run.from.track));
    appendFormat(out, "<g id=\"%s\" class=\"shared\">\n<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">",
                 id.c_str(), x, y, width, cell);
    out += "<title>the headers of " + where + "</title></rect>\n";
    textElement(out, x + 4, y + cell / 2 + 4, "note", "= " + where);
    out += "</g>\n";
}

void sectorCell(std::string& out, const TrackInfo& track, std::size_t i, std::size_t count, const SectorCell& cell,
                int x, int y, const Marks& marks) {
    // Only the first sector of the group is looked up, as the lookup rule described in trackRow
    // allows.
    const auto users = marks.usersOf(track.track, static_cast<std::int32_t>(i));
    const bool marked = users.first != users.second;
    // The first user decides between the directory's and a file's outline, while a single partial
    // file among all the users is enough to add the partial class.
    std::string markClass = marked ? users.first->user == Marks::directory ? " directory" : " file" : "";
    if (std::any_of(users.first, users.second, [&marks](const Marks::Use& use) { return marks.partial(use); })) {
        markClass += " partial";
    }
    // An entry's index plus 1, the same number that fileKey writes before the file's line.
    const std::string mark = !marked ? std::string()
                             : users.first->user == Marks::directory ? std::string("D")
                                                                      : std::to_string(users.first->user + 1);
    std::string record = hexByte(track.sectors[i].r);
    if (count > 1) {
        record += " x";
        appendNumber(record, static_cast<long long>(count));
    }
    const auto tooltip = [&](std::string& text) {
        appendSectorTooltip(text, track, i, count, cell, marks, users);
    };
    cellGroup(out, track.track, "sector", i + 1, styleOf(cell.kind).cssClass, markClass.c_str(), x, y,
              static_cast<int>(count), tooltip, record, mark);
}

// Draws a row from left to right. Each sector keeps the column of its recorded place even when
// boxes are merged, so the column numbers above the grid hold for every row.
void trackRow(std::string& out, const TrackInfo& track, int x0, int y, const Marks& marks, std::int32_t disk) {
    const std::vector<SectorCell> cells = sectorCells(track);
    const std::string idStart = "track" + std::to_string(track.track);
    std::size_t i = 0;
    while (i < cells.size()) {
        // The steps below go by whole runs, so a shared run is met at its first sector and its
        // full count can be skipped.
        if (const SharedRun* run = track.sharedRunAt(static_cast<std::int32_t>(i))) {
            sharedBox(out, idStart + "-shared" + std::to_string(i + 1), x0 + static_cast<int>(i) * pitch, y, *run, disk);
            i += static_cast<std::size_t>(run->count);
            continue;
        }
        // Sectors of one ID in a row that show the same are one box. A lookup finds the first
        // of an ID, so only the first of such a run can be a file's or the directory's, and it
        // shows no "same ID" as the others do.
        const std::size_t end = i + static_cast<std::size_t>(track.sameIdRun(static_cast<std::int32_t>(i)));
        // Splits the run of one ID where the cells differ. With five sectors of one ID and no
        // other anomaly, the first lacks the duplicate note and gets its own box, and the other
        // four become one box marked "x4".
        while (i < end) {
            std::size_t count = 1;
            while (i + count < end && cells[i + count] == cells[i]) ++count;
            sectorCell(out, track, i, count, cells[i], x0 + static_cast<int>(i) * pitch, y, marks);
            i += count;
        }
    }
    // Missing records follow the last recorded sector, one column for each run however many
    // records it holds.
    int column = static_cast<int>(cells.size());
    for (const Anomaly* run : missingRecords(track)) {
        const auto first = static_cast<unsigned>(run->firstRecord), last = static_cast<unsigned>(run->lastRecord);
        const std::string records = first == last ? formatText("record %02x", first) : formatText("records %02x-%02x", first, last);
        const auto tooltip = [&](std::string& text) {
            appendFormat(text, "track %02x: %s missing", static_cast<unsigned>(track.track), records.c_str());
        };
        // A plus sign stands for the rest of a run: records 05-08 show as "05+", and the tooltip
        // gives the whole range.
        cellGroup(out, track.track, "missing", first, "missing", "", x0 + column++ * pitch, y, 1, tooltip,
                  first == last ? hexByte(first) : hexByte(first) + "+", std::string());
    }
    const bool cut = std::any_of(track.anomalies.begin(), track.anomalies.end(),
                                 [](const Anomaly& a) { return a.kind == AnomalyKind::listingCut; });
    if (cut) {
        textElement(out, x0 + column * pitch, y + cell / 2 + 4, "note",
                    formatText("more than %d sectors; the first %d are shown", maxSectorsShown, maxSectorsShown));
    }
}

// Must count the columns as trackRow fills them, since the picture's width and its column numbers
// come from the largest count.
int columnsOf(const TrackInfo& track) {
    return static_cast<int>(track.sectors.size() + missingRecords(track).size());
}

// The layout's rules set the stroke and the kinds' rules below set the fill, so a cell that has
// both classes shows both.
std::string styleSheet() {
    std::string css =
        "text { font-family: monospace; font-size: 11px; fill: #000000; }\n"
        "text.heading { font-size: 14px; font-weight: bold; }\n"
        "text.record { font-size: 9px; text-anchor: middle; }\n"
        "text.mark { font-size: 10px; font-weight: bold; text-anchor: middle; }\n"
        "text.column { font-size: 9px; text-anchor: middle; fill: #555555; }\n"
        "text.note { fill: #555555; }\n"
        "rect { stroke: #888888; stroke-width: 1; }\n"
        ".missing rect { stroke: #d7191c; stroke-dasharray: 3,2; }\n"
        ".directory rect, .file rect { stroke: #000000; stroke-width: 2; }\n"
        ".directory rect { stroke-dasharray: 4,2; }\n"
        ".file.partial rect { stroke: #d95f02; stroke-width: 3; }\n"
        "text.partialFile { fill: #d95f02; }\n"
        "text.missingFile { fill: #d7191c; }\n"
        ".shared rect { fill: #f0f0f0; stroke-dasharray: 2,2; }\n";
    for (const KindStyle& style : kindStyles) appendFormat(css, ".%s rect { fill: %s; }\n", style.cssClass, style.fill);
    return css;
}

// Returns plain text, not yet escaped for XML. A disk whose header cannot be read has no name or
// guess to show.
std::string titleText(const DiskInfo& disk, const std::string& imageName, const CharacterDecoder& decoder) {
    const std::string title = formatText("%s, disk %d", printableText(imageName).c_str(), disk.index + 1);
    if (!disk.readable) return title + ": its header cannot be read";
    return title + " \"" + escapedText(disk.name, decoder) + "\": " + guessText(disk);
}

// The group takes the same classes as a cell of the grid, so the swatch follows the style sheet
// without colours of its own.
void swatch(std::string& out, const char* cssClass, int x, int y, const std::string& xmlText) {
    appendFormat(out, "<g class=\"%s\"><rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\"/></g>\n", cssClass, x, y);
    textElement(out, x + 16, y + 10, "legend", xmlText);
}

// Swatches of every colour and the marks, above the grid, where they are seen.
// Returns where they end.
int legend(std::string& out, const LayoutFiles* guess, int y) {
    // Moves y down a line with each item, so that y ends where the legend does.
    const auto item = [&](const char* cssClass, const std::string& xmlText) {
        swatch(out, cssClass, margin, y, xmlText);
        y += lineHeight;
    };
    for (const KindStyle& style : kindStyles) item(style.cssClass, xmlEscaped(style.legend));
    // Without a guessed layout no cell carries a mark, so the marks need no explanation.
    if (guess != nullptr) {
        item("present directory", formatText("D: a sector of the %s directory", guess->system->name));
        item("present file", "1, 2, ...: a sector read for that file, as below");
        item("present file partial", "a sector of a file read only in part");
    }
    return y;
}

// One line per file of the guessed layout, a partial or missing one in its own colour.
int fileKey(std::string& out, const LayoutFiles* guess, int y, const CharacterDecoder& decoder) {
    // Returns the y below the last line, from which the picture's height is taken; without a guess
    // that is the y given.
    if (guess == nullptr) return y;
    for (std::size_t i = 0; i < guess->entries.size(); ++i) {
        const FileEntry& entry = guess->entries[i];
        out += "<text";
        appendAttribute(out, "x", margin);
        appendAttribute(out, "y", y + 10);
        out += " class=\"file\"";
        // Tested before partOnly, because an entry with its first sector missing may have damage
        // noted as well and would then get the other colour. An inline style is used because it
        // overrides the fill that the style sheet gives to text.
        if (entry.state == filesys::ReadState::firstSectorMissing) {
            out += " style=\"fill: #d7191c\"";
        } else if (partOnly(entry)) {
            out += " style=\"fill: #d95f02\"";
        }
        out += '>';
        out += formatText("%zu ", i + 1);
        out += xmlEscaped(entryText(entry, decoder));
        out += "</text>\n";
        y += lineHeight;
    }
    return y;
}

// The title in lines that fit the picture's width, broken at blanks.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    // Width counts bytes and must be at least 1, or the loop would not advance. With width 5, "ab
    // cdefgh" gives "ab", then "cdefg" as no blank is left to break at, then "h". An empty text
    // gives one empty line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (text.size() - start > width) {
        // The search includes the byte just after a full line, so a blank there still lets the
        // line use its whole width.
        std::size_t cut = text.rfind(' ', start + width);
        if (cut == std::string::npos || cut <= start) {
            cut = start + width;
            // Never inside a UTF-8 character.
            while (cut > start + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        }
        lines.push_back(text.substr(start, cut - start));
        // The blank at the break is dropped; after a cut inside a word nothing is.
        start = cut < text.size() && text[cut] == ' ' ? cut + 1 : cut;
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

void writeDiskPicture(const DiskInfo& disk, const std::string& imageName, const CharacterDecoder& decoder,
                      const TextOutput& out) {
    const LayoutFiles* guess = disk.guess();
    const Marks marks(guess, decoder);
    // The tracks are in index order, so the last one has the highest number. Rows are made for the
    // absent tracks before it too.
    const std::int32_t rows = disk.tracks.empty() ? 0 : disk.tracks.back().track + 1;
    int columns = 1;
    for (const TrackInfo& track : disk.tracks) columns = std::max(columns, columnsOf(track));
    // A disk of many tracks shows one column a side, so that it reads on one screen.
    const bool bySide = rows > 84;
    const int sides = bySide ? 2 : 1;
    const int sideWidth = labelWidth + columns * pitch + margin;

    const std::string title = titleText(disk, imageName, decoder);
    // With 16 columns a side takes 36 + 16 x 32 + 10 = 558, so two sides give 1136; one side gives
    // 578 and is widened to 640.
    const int width = std::max(margin + sides * sideWidth + margin, 640);
    // Allows 9 pixels a byte: a width of 640 gives lines of up to 68 bytes. The title is wrapped
    // before it is escaped, so a break cannot fall inside an entity such as &amp;.
    const std::vector<std::string> titleLines = wrapped(title, static_cast<std::size_t>(std::max(40, (width - 2 * margin) / 9)));
    std::string body;
    int y = margin + 18;
    for (const std::string& line : titleLines) {
        textElement(body, margin, y, "heading", xmlEscaped(line));
        y += 18;
    }
    y = legend(body, guess, y) + lineHeight / 2;

    const int gridTop = y + columnHeaderHeight;
    if (rows > 0) {
        for (int side = 0; side < sides; ++side) {
            const int x0 = margin + side * sideWidth + labelWidth;
            if (bySide) textElement(body, x0 - labelWidth, gridTop - 4, "column", side == 0 ? "side 0" : "side 1");
            for (int column = 0; column < columns; ++column) {
                appendFormat(body, "<text x=\"%d\" y=\"%d\" class=\"column\">%d</text>\n",
                             x0 + column * pitch + cell / 2, gridTop - 4, column + 1);
            }
        }
    }
    // Rounded up, since with an odd number of rows side 0 has one more: 155 rows need 78 lines.
    const int rowsShown = bySide ? (rows + 1) / 2 : rows;
    // The file key below the grid is made first: the picture's height, which its start states,
    // ends with it.
    std::string key;
    // Counts at least one row, which leaves room for the note that no track is present.
    const int bottom = fileKey(key, guess, gridTop + std::max(rowsShown, 1) * pitch + lineHeight, decoder);
    const int height = bottom + margin;
    std::string svg;
    appendFormat(svg,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\">\n",
                 width, height, width, height);
    svg += "<title>" + xmlEscaped(title) + "</title>\n<style type=\"text/css\">\n" + styleSheet() + "</style>\n";
    // The inline style keeps the general rect rule from drawing a border around the background.
    appendFormat(svg, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" style=\"fill: #ffffff; stroke: none\"/>\n",
                 width, height);
    out(svg);
    out(body);
    // A row at a time, so that what is held is a row's text, whatever the disk's.
    auto present = disk.tracks.begin();
    // The iterator moves on only when its track is drawn, so the tracks must be in ascending order
    // without repeats; one out of order would leave itself and all after it undrawn.
    for (std::int32_t t = 0; t < rows; ++t) {
        body.clear();
        const int side = bySide ? t % 2 : 0;
        const int x = margin + side * sideWidth;
        // By side, two tracks share a line: track 5 goes to side 1, third line.
        const int rowY = gridTop + (bySide ? t / 2 : t) * pitch;
        appendFormat(body, "<text x=\"%d\" y=\"%d\" class=\"label\">%02x</text>\n", x, rowY + cell / 2 + 4,
                     static_cast<unsigned>(t));
        if (present != disk.tracks.end() && present->track == t) {
            trackRow(body, *present++, x + labelWidth, rowY, marks, disk.index);
        } else {
            textElement(body, x + labelWidth, rowY + cell / 2 + 4, "note", "absent");
        }
        out(body);
    }
    body.clear();
    if (rows == 0) textElement(body, margin, gridTop + cell / 2, "note", "no track present");
    // Sent even for a disk without tracks, since it closes the document.
    out(body + key + "</svg>\n");
}

// Holds the whole picture in memory; writeDiskPicture serves a caller that can take it in parts.
std::string diskPicture(const DiskInfo& disk, const std::string& imageName, const CharacterDecoder& decoder) {
    std::string svg;
    writeDiskPicture(disk, imageName, decoder, [&svg](const std::string& part) { svg += part; });
    return svg;
}
