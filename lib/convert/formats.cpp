/*
 * Keeps the table of image formats and the helpers a conversion needs around it: finding a format
 * by name or by path, parsing the user's geometry, media and disk choices, editing header fields,
 * and wording what a target would lose. The lookups return pointers into the static table, so they
 * stay valid for the whole run. The parsers answer with an empty optional on malformed text.
 * applyEdits and findLosses change the disk they are given, so both belong before the write.
 */
#include "formats.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "d88_format.h"
#include "escaped_text.h"
#include "hfe.h"
#include "imd.h"
#include "raw_format.h"
#include "text_output.h"

namespace convert {

namespace {

// No extension stands in two of these lists, so the order of the table's rows does not decide what
// formatOfPath finds.
constexpr std::string_view d88Extensions[] = {".d88", ".d77", ".d68", ".88d", ".d98"};
constexpr std::string_view rawExtensions[] = {".2d", ".2dd", ".2hd", ".hdm", ".xdf", ".img", ".dsk", ".tfd"};
constexpr std::string_view imdExtensions[] = {".imd"};
constexpr std::string_view hfeExtensions[] = {".hfe"};

const Format table[] = {
    {"d88", d88Extensions, true, readD88, d88Losses, writeD88, d88Pieces},
    {"raw", rawExtensions, false, readRaw, rawLosses, writeRaw, rawPieces},
    {"imd", imdExtensions, false, readImd, imdLosses, writeImd, nullptr},
    {"hfe", hfeExtensions, false, readHfe, hfeLosses, writeHfe, nullptr},
};

// Folds ASCII letters alone, whatever the locale; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Both kinds of slash separate names on every platform. A path that ends in one has an empty last
// name, and so no extension.
std::string_view lastName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Where the last name's extension starts (its dot), or npos; a leading dot starts none.
std::size_t extensionStart(std::string_view path) {
    const std::string_view name = lastName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    // The dot was found within the last name, so the directory's length is added back: in
    // "a.b/disk.d88" it is at 4 in the name and at 12 - 8 + 4 = 8 in the path.
    return path.size() - name.size() + dot;
}

// The whole text must be one decimal number from low to high: empty text, spaces, a plus sign,
// trailing characters and overflow all give no value.
std::optional<std::int32_t> number(std::string_view text, std::int32_t low, std::int32_t high) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) return {};
    return value;
}

// Empty parts are kept, so "1,,2" has three parts and empty text has one; number then refuses the
// empty ones.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

}  // namespace

std::span<const Format> formats() { return table; }

const Format* formatNamed(std::string_view name) {
    for (const Format& format : table) {
        if (sameText(format.name, name)) return &format;
    }
    return nullptr;
}

const Format* formatOfPath(std::string_view path) {
    const std::size_t dot = extensionStart(path);
    if (dot == std::string_view::npos) return nullptr;
    for (const Format& format : table) {
        for (const std::string_view extension : format.extensions) {
            if (sameText(extension, path.substr(dot))) return &format;
        }
    }
    return nullptr;
}

std::optional<Geometry> parseGeometry(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ',');
    if (parts.size() != 4) return {};
    const auto cylinders = number(parts[0], 1, 255), heads = number(parts[1], 1, 2), sectors = number(parts[2], 1, 255),
               size = number(parts[3], 128, 128 << 7);
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 600 & 599 is
    // not. With the range already checked, this leaves 128 to 16384.
    if (!cylinders || !heads || !sectors || !size || (*size & (*size - 1)) != 0) return {};
    return Geometry{*cylinders, *heads, *sectors, *size};
}

std::optional<std::uint8_t> parseMedia(std::string_view text) {
    constexpr std::pair<std::string_view, std::uint8_t> names[] = {{"2d", 0x00}, {"2dd", 0x10}, {"2hd", 0x20}, {"1d", 0x30}, {"1dd", 0x40}};
    for (const auto& [name, media] : names) {
        if (sameText(name, text)) return media;
    }
    return {};
}

std::optional<std::vector<std::int32_t>> parseDiskList(std::string_view text) {
    std::vector<std::int32_t> disks;
    for (const std::string_view part : split(text, ',')) {
        const std::size_t dash = part.find('-');
        const auto first = number(part.substr(0, dash), 1, maxDisks);
        // A part without a dash is a range of one disk. "3-" leaves an empty end, which number
        // refuses, and a descending range is refused below. Repeated disks are kept: "2,1-2" gives
        // 2, 1, 2.
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1), 1, maxDisks);
        if (!first || !last || *last < *first) return {};
        for (std::int32_t k = *first; k <= *last; ++k) disks.push_back(k);
    }
    return disks;
}

void applyEdits(const Edits& edits, Disk& disk) {
    // With no edit the disk keeps its original bytes, so a D88 output can still copy them.
    if (!edits.any()) return;
    if (edits.name) disk.name = *edits.name;
    if (edits.writeProtected) disk.writeProtected = *edits.writeProtected;
    if (edits.media) disk.media = *edits.media;
    disk.original = {};
}

std::string lossText(const Format& target, const Loss& loss) {
    // A field of the disk as a whole (its name, its protection) belongs to no sector.
    if (loss.sectors == 0 && loss.tracks.empty()) return formatText("%s loses %s", target.name, loss.kind.c_str());
    std::string text = formatText("%s loses %s: %lld sector%s, track%s ", target.name, loss.kind.c_str(),
                                  static_cast<long long>(loss.sectors), loss.sectors == 1 ? "" : "s",
                                  loss.tracks.size() == 1 ? "" : "s");
    // Each pass writes one run of consecutive tracks, which relies on the list being ascending
    // without repeats: 0, 3, 4 becomes "00, 03-04".
    for (std::size_t i = 0; i < loss.tracks.size();) {
        std::size_t last = i;
        while (last + 1 < loss.tracks.size() && loss.tracks[last + 1] == loss.tracks[last] + 1) ++last;
        if (i > 0) text += ", ";
        text += formatText("%02x", static_cast<unsigned>(loss.tracks[i]));
        if (last > i) text += formatText("-%02x", static_cast<unsigned>(loss.tracks[last]));
        i = last + 1;
    }
    return text;
}

std::string diskFileName(std::string_view path, std::int32_t number) {
    // The mark goes before the extension so that formatOfPath still recognises the new name:
    // "a.b/disk.d88" with number 2 gives "a.b/disk.disk2.d88".
    const std::size_t dot = extensionStart(path);
    const std::string mark = ".disk" + std::to_string(number);
    if (dot == std::string_view::npos) return std::string(path) + mark;
    return std::string(path.substr(0, dot)) + mark + std::string(path.substr(dot));
}

bool findLosses(Disk& disk, const Format& to, const std::string& damagePlace, const std::string& lossPrefix,
                std::vector<std::string>& lines) {
    bool losing = !disk.damage.empty();
    for (const std::string& line : disk.damage) lines.push_back(damagePlace + printableText(line));
    // Cleared before the target is asked for its losses, so that it judges the disk by its fields,
    // as it will be written.
    if (losing) disk.original = {};
    for (const Loss& loss : to.losses(disk)) {
        lines.push_back(lossPrefix + lossText(to, loss));
        losing = true;
    }
    return losing;
}

}  // namespace convert
