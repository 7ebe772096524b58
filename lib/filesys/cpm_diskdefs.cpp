/*
 * Turns diskdefs text, the built-in one or a user's, into checked DiskDef layouts for the CP/M
 * reader. parseDiskdefs walks the lines and opens a Draft at each "diskdef"; take stores each
 * key's value in it, and at "end" finish checks the whole and derives what was left out: boot
 * sectors, skew table, directory blocks, logical extents. Nothing is derived earlier, since keys
 * may come in any order. A draft keeps the first problem found; its definition is then left out
 * and reported by line, and parsing goes on with the next.
 */
#include "cpm_diskdefs.h"

#include <charconv>
#include <optional>

namespace filesys {

namespace {

// The geometries of FORMATS' table of these machines. Tracks count track sides (two a
// cylinder), so the boot cylinders are twice as many tracks.
constexpr std::string_view builtinText = R"(# PC-8801 2D: 40 cylinders x 2 sides x 16 x 256, two boot cylinders
diskdef pc88-2d
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 128
  boottrk 4
  os 2.2
end

# Sharp X1 2D: as the PC-8801's, with half the directory
diskdef x1-2d
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 64
  boottrk 4
  os 2.2
end

# PC-9801 CP/M-86 2DD: 80 x 2 x 8 x 512, one boot cylinder
diskdef pc98-2dd
  seclen 512
  tracks 160
  sectrk 8
  blocksize 2048
  maxdir 128
  boottrk 2
  os 2.2
end

# PC-9801 2HD: 77 x 2 x 26 x 256, one boot cylinder
diskdef pc98-2hd
  seclen 256
  tracks 154
  sectrk 26
  blocksize 2048
  maxdir 256
  boottrk 2
  os 2.2
end

# PC-8801 2HD: 77 x 2 x 26 x 256, two boot cylinders
diskdef pc88-2hd
  seclen 256
  tracks 154
  sectrk 26
  blocksize 2048
  maxdir 128
  boottrk 4
  os 2.2
end

# Fujitsu FM CP/M-86 2HD: 77 x 2 x 26 x 256, 4 KB blocks, two boot cylinders
diskdef fm-2hd
  seclen 256
  tracks 154
  sectrk 26
  blocksize 4096
  maxdir 128
  boottrk 4
  os 2.2
end
)";

// A whole number, decimal or 0x hex, within 0 .. limit.
std::optional<std::int64_t> number(std::string_view text, std::int64_t limit, std::string_view* rest = nullptr) {
    int base = 10;
    // A bare "0x" is too short for the prefix: it reads as decimal 0 with "x" left over, which is
    // refused unless the caller takes the rest.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, text.remove_prefix(2);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars reports an empty text, a non-digit at the start and an overflow itself. It does
    // accept a minus sign, so negatives are refused here; that keeps -1 free to mean "not given"
    // in a Draft.
    if (error != std::errc() || end == text.data() || value < 0 || value > limit) return std::nullopt;
    std::string_view after(end, static_cast<std::size_t>(text.data() + text.size() - end));
    // With rest, the number may be followed by a unit: "2trk" gives 2 and "trk". Without it,
    // trailing characters make the text no number.
    if (rest != nullptr) *rest = after;
    else if (!after.empty()) return std::nullopt;
    return value;
}

// The text with every byte outside printable ASCII as \xNN, for a problem's line.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, and the shifts below would
        // index outside the digits.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
            continue;
        }
        const char* digits = "0123456789ABCDEF";
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0x0F];
    }
    return shown;
}

// Splits at blanks, tabs and carriage returns, so lines ending in CR LF read the same. The words
// are views into the line and hold only as long as the parsed text does.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) found.push_back(line.substr(start, i - start));
    }
    return found;
}

// What a definition says before it is checked; -1: not given.
struct Draft {
    std::string name;
    // 64 bits wide, so that finish can multiply values before narrowing them to DiskDef's 32 bits.
    std::int64_t seclen = -1, tracks = -1, sectrk = -1, blocksize = -1, maxdir = -1, dirblks = -1;
    std::int64_t boottrk = -1, bootsec = -1, skew = -1, logicalExtents = -1;
    // One field per unit: bytes, tracks and sectors. They become bytes only in finish, because
    // sectrk and seclen may follow the offset line.
    std::int64_t offset = 0, offsetTracks = 0, offsetSectors = 0;
    std::vector<std::int32_t> skewtab;
    bool hasSkewtab = false;
    std::string os = "2.2";
    std::string problem;  // the first thing wrong with it
};

// Upper limit of a plain value. With it the products in finish stay far inside 64 bits, even
// before the narrower range checks.
constexpr std::int64_t sizeLimit = 1 << 20;

// Stores one key's values in the draft without comparing them with other keys; that is left to
// finish. A repeated plain key replaces the earlier value, while repeated skewtab lines add to one
// table, whose length finish checks.
void take(Draft& draft, std::string_view key, const std::vector<std::string_view>& values) {
    if (values.empty()) {
        if (draft.problem.empty()) draft.problem = std::string(key) + " has no value";
        return;
    }
    // Reads only the first value. On failure the field keeps what it had, and the problem recorded
    // stops finish from using it.
    auto set = [&](std::int64_t& field) {
        std::optional<std::int64_t> value = number(values[0], sizeLimit);
        if (value) field = *value;
        else if (draft.problem.empty()) draft.problem = std::string(key) + " is not a number in range";
    };
    if (key == "seclen") set(draft.seclen);
    else if (key == "tracks") set(draft.tracks);
    else if (key == "sectrk") set(draft.sectrk);
    else if (key == "blocksize") set(draft.blocksize);
    else if (key == "maxdir") set(draft.maxdir);
    else if (key == "dirblks") set(draft.dirblks);
    else if (key == "boottrk") set(draft.boottrk);
    else if (key == "bootsec") set(draft.bootsec);
    else if (key == "skew") set(draft.skew);
    else if (key == "logicalextents") set(draft.logicalExtents);
    else if (key == "os") {
        draft.os = std::string(values[0]);
        if (draft.os != "2.2" && draft.os != "3" && draft.os != "isx" && draft.os != "p2dos" && draft.os != "zsys" &&
            draft.problem.empty())
            draft.problem = "os " + printable(draft.os) + " is unknown";
    } else if (key == "offset") {
        std::string_view unit;
        std::optional<std::int64_t> value = number(values[0], sizeLimit * 64, &unit);
        if (value && unit.empty()) draft.offset = *value;
        else if (value && unit == "trk") draft.offsetTracks = *value;
        else if (value && unit == "sec") draft.offsetSectors = *value;
        else if (draft.problem.empty()) draft.problem = "offset is not a number of bytes, sectors or tracks";
    } else if (key == "skewtab") {
        // The table may be written with spaces after its commas.
        std::string joined;
        for (std::string_view value : values) joined += value;
        draft.hasSkewtab = true;
        std::string_view rest = joined;
        // A comma at the very end leaves an empty rest and ends the loop, but an empty place
        // between two commas is no number and fails.
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::optional<std::int64_t> value = number(rest.substr(0, comma), sizeLimit);
            if (!value) {
                if (draft.problem.empty()) draft.problem = "skewtab holds a value that is not a number";
                return;
            }
            draft.skewtab.push_back(static_cast<std::int32_t>(*value));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // Other keys (libdsk:format and whatever later versions add) do not change the layout.
}

// The checked definition, or the reason it cannot be used.
std::optional<DiskDef> finish(Draft& draft) {
    // The reason travels back in draft.problem, where parseDiskdefs reads it after an empty
    // result.
    auto fail = [&](std::string reason) {
        if (draft.problem.empty()) draft.problem = std::move(reason);
        return std::nullopt;
    };
    if (!draft.problem.empty()) return std::nullopt;
    if (draft.seclen < 0 || draft.tracks < 0 || draft.sectrk < 0 || draft.blocksize < 0 || draft.maxdir < 0)
        return fail("seclen, tracks, sectrk, blocksize and maxdir are all needed");
    if (draft.boottrk < 0 && draft.bootsec < 0) return fail("boottrk or bootsec is needed");
    if (draft.seclen < 128 || draft.seclen % 128 != 0 || draft.seclen > 16384)
        return fail("seclen is not a multiple of 128 up to 16384");
    if (draft.sectrk < 1 || draft.sectrk > 1024) return fail("sectrk is not 1 to 1024");
    if (draft.tracks < 1 || draft.tracks > 4096) return fail("tracks is not 1 to 4096");
    // A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 3072 & 3071
    // is 2048.
    bool power = draft.blocksize >= 1024 && draft.blocksize <= 16384 && (draft.blocksize & (draft.blocksize - 1)) == 0;
    // Dividing a power of two, seclen must be one as well, so 384 passes the check above but fails
    // here.
    if (!power || draft.blocksize % draft.seclen != 0)
        return fail("blocksize is not a power of two from 1024 to 16384 holding whole sectors");
    if (draft.maxdir < 1 || draft.maxdir > 8192) return fail("maxdir is not 1 to 8192");
    if (draft.hasSkewtab && draft.skew >= 0) return fail("skew and skewtab are both given");

    DiskDef def;
    def.name = draft.name;
    def.seclen = static_cast<std::int32_t>(draft.seclen);
    def.tracks = static_cast<std::int32_t>(draft.tracks);
    def.sectrk = static_cast<std::int32_t>(draft.sectrk);
    def.blocksize = static_cast<std::int32_t>(draft.blocksize);
    def.maxdir = static_cast<std::int32_t>(draft.maxdir);
    def.os = draft.os;
    std::int64_t sectors = draft.tracks * draft.sectrk;
    // bootsec wins when both are given. Otherwise whole tracks count: 4 tracks of 16 sectors make
    // 64.
    std::int64_t boot = draft.bootsec >= 0 ? draft.bootsec : draft.boottrk * draft.sectrk;
    if (boot >= sectors) return fail("the boot area fills the disk");
    def.bootSectors = static_cast<std::int32_t>(boot);
    def.offset = draft.offset + (draft.offsetTracks * draft.sectrk + draft.offsetSectors) * draft.seclen;

    if (draft.hasSkewtab) {
        // The right length, with no sector out of range or repeated, makes the table a permutation
        // of 0 to sectrk - 1. The layout looks up every logical sector in it, so a gap would index
        // past its end.
        if (static_cast<std::int64_t>(draft.skewtab.size()) != draft.sectrk)
            return fail("skewtab does not hold sectrk sectors");
        std::vector<bool> seen(def.sectrk, false);
        for (std::int32_t sector : draft.skewtab) {
            if (sector >= def.sectrk || seen[sector]) return fail("skewtab is not each sector of a track once");
            seen[sector] = true;
        }
        def.skewtab = draft.skewtab;
    } else {
        // cpmtools' rule: step by skew, and past a sector already taken to the next free one.
        std::int32_t skew = draft.skew < 0 ? 1 : static_cast<std::int32_t>(draft.skew % def.sectrk);
        std::vector<bool> taken(def.sectrk, false);
        // For 8 sectors and skew 6 the table is 0, 6, 4, 2, 1, 7, 5, 3: after 2 the step lands on
        // 0, which is taken, so 1 is used and stepping goes on from there. The inner search ends
        // because fewer than sectrk sectors are taken at that point. Skew 0 gives plain order,
        // like 1.
        for (std::int32_t i = 0, j = 0; i < def.sectrk; ++i, j = (j + skew) % def.sectrk) {
            while (taken[j]) j = (j + 1) % def.sectrk;
            taken[j] = true;
            def.skewtab.push_back(j);
        }
    }

    // Needs the geometry and bootSectors set above, as blockCount computes from them.
    std::int32_t blocks = def.blockCount();
    // Blocks that maxdir entries of 32 bytes fill, rounded up: 128 entries are 4096 bytes, or 2
    // blocks of 2048. A given dirblks may reserve more but not fewer.
    std::int64_t needed = (draft.maxdir * 32 + draft.blocksize - 1) / draft.blocksize;
    def.dirblks = static_cast<std::int32_t>(draft.dirblks >= 0 ? draft.dirblks : needed);
    if (def.dirblks < needed) return fail("dirblks is too few for maxdir");
    if (def.dirblks >= blocks) return fail("the directory fills the disk");
    std::int32_t pointers = def.widePointers() ? 8 : 16;
    // How many 16 KB extents one directory entry's pointers cover: 16 pointers to 2048-byte blocks
    // reach 32768 bytes, so 2.
    std::int64_t extents = draft.logicalExtents >= 0 ? draft.logicalExtents : pointers * draft.blocksize / 16384;
    // 8 pointers to 1024-byte blocks cover only half an extent, which divides to 0. The reader
    // divides extent numbers by this value, so it must be at least 1.
    if (extents < 1) extents = 1;
    if (extents > 32) return fail("logicalextents is more than 32");
    def.logicalExtents = static_cast<std::int32_t>(extents);
    return def;
}

}  // namespace

// Whole blocks after the boot area, directory included; a remainder is dropped. For pc88-2hd, (154
// x 26 - 104) x 256 / 2048 is 487.5, so 487. The product can pass 32 bits, hence the wider type.
std::int32_t DiskDef::blockCount() const {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(tracks) * sectrk - bootSectors) * seclen / blocksize);
}

// Returns the usable definitions in text order, with one problem line for each one left out. Names
// are not checked for repeats; a caller searching from the front finds the earlier one.
Diskdefs parseDiskdefs(std::string_view text) {
    Diskdefs result;
    std::optional<Draft> draft;
    std::int32_t draftLine = 0, lineNumber = 0;
    auto skip = [&](std::int32_t line, const std::string& name, const std::string& reason) {
        result.problems.push_back("line " + std::to_string(line) + ": diskdef " + printable(name) + ": " + reason);
    };
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Counted before blank and comment lines are skipped, so reported numbers match the text.
        ++lineNumber;
        std::size_t comment = line.find_first_of("#;");
        if (comment != std::string_view::npos) line = line.substr(0, comment);
        std::vector<std::string_view> parts = words(line);
        if (parts.empty()) continue;
        if (parts[0] == "diskdef") {
            if (draft) skip(draftLine, draft->name, "no end before the next diskdef");
            draft = Draft{};
            draftLine = lineNumber;
            // A draft with a bad header stays open, so its lines up to "end" are taken in by it
            // and not each reported as outside a diskdef.
            if (parts.size() != 2) draft->problem = "diskdef needs one name";
            else draft->name = std::string(parts[1]);
            if (printable(draft->name) != draft->name) draft->problem = "the name is not printable ASCII";
        } else if (!draft) {
            result.problems.push_back("line " + std::to_string(lineNumber) + ": " + printable(parts[0]) +
                                      " outside a diskdef");
        } else if (parts[0] == "end") {
            std::optional<DiskDef> def = finish(*draft);
            if (def) result.definitions.push_back(std::move(*def));
            else skip(draftLine, draft->name, draft->problem);
            draft.reset();
        } else {
            take(*draft, parts[0], std::vector<std::string_view>(parts.begin() + 1, parts.end()));
        }
    }
    // A definition still open when the text runs out is reported, even if all its keys were given.
    if (draft) skip(draftLine, draft->name, "no end");
    return result;
}

std::string_view builtinDiskdefs() { return builtinText; }

}  // namespace filesys
