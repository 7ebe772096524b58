// The name rule's checks, shared by the fuzz targets that run the flow: every file name the rule
// makes is a plain file name that maps back to the entry's name byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "fuzz_support.h"
#include "names.h"

// The checks need no coverage of their own: it would only slow every run down.
#ifdef __clang__
#define UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define UNCOVERED
#endif

namespace fuzz {

// Which bytes of a name stand alone as characters, as the definition of Shift_JIS reads them: a
// lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) after it are one
// character; in the other encodings no byte the rule maps is part of a character. Names are as
// long as an entry's at most (8 bytes, a dot and 3), so that no text of them needs the heap.
constexpr std::size_t longestName = 12;

struct LoneBytes {
    bool at[longestName + 1] = {};
};

UNCOVERED inline LoneBytes loneBytes(std::string_view name, NameEncoding encoding) {
    fuzz::check(name.size() <= longestName + 1, "a file name of a name's bytes");
    LoneBytes lone;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        const bool trail = next >= 0x40 && next <= 0xFC && next != 0x7F;
        if (encoding == NameEncoding::shiftJis && lead && trail) {
            ++i;
        } else {
            lone.at[i] = true;
        }
    }
    return lone;
}

UNCOVERED inline bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
UNCOVERED inline bool windowsRefuses(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos;
}

UNCOVERED inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

UNCOVERED inline bool isDeviceName(std::string_view name) {
    char base[8] = {};
    const std::size_t length = std::min(name.find('.'), name.size());
    if (length < 3 || length > 7) return false;
    for (std::size_t i = 0; i < length; ++i) base[i] = upper(name[i]);
    const std::string_view stem(base, length);
    // Windows takes the superscripts 1 to 3 of its code pages (0xB9 0xB2 0xB3) for port digits too.
    const char port = length == 4 ? base[3] : 0;
    const bool numbered = (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                          ((port >= '0' && port <= '9') || port == '\xB9' || port == '\xB2' || port == '\xB3');
    return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$" ||
           numbered;
}

// A plain file name: something to name, and no part of a path: no separator standing alone. For
// Windows also nothing it refuses, nor changes, nor takes for a device.
UNCOVERED inline void checkFileName(std::string_view name, NameRule rule, NameEncoding encoding = NameEncoding::shiftJis) {
    fuzz::check(!name.empty() && name != "." && name != "..", "a file name names a file");
    fuzz::check(name.find('\0') == std::string_view::npos, "no zero byte, which would end the name");
    const bool windows = rule == NameRule::windows;
    const LoneBytes lone = loneBytes(name, encoding);
    for (std::size_t i = 0; i < name.size(); ++i) {
        fuzz::check(!lone.at[i] || !isSeparator(name[i]), "a file name is no path");
        fuzz::check(!windows || !lone.at[i] || !windowsRefuses(name[i]), "no character that Windows refuses");
    }
    if (!windows) return;
    fuzz::check(name.back() != '.' && name.back() != ' ', "no last dot or blank, which Windows drops");
    fuzz::check(!isDeviceName(name), "no device name");
}

// The file name the rule made of a name maps back to it: a '_' in front of a device name, then
// the name's bytes, where only a byte standing alone that the rule refuses is '_' instead. So no
// byte of a character of two is ever lost, and none is added.
UNCOVERED inline void checkNameRule(std::string_view name, std::string_view written, NameRule rule, NameEncoding encoding) {
    fuzz::check(written.empty() == (name.empty() || name == "." || name == ".."), "no file name only for no name");
    if (written.empty()) return;
    checkFileName(written, rule, encoding);
    const bool windows = rule == NameRule::windows;
    const bool device = windows && written.size() == name.size() + 1;
    fuzz::check(written.size() == name.size() || (device && written[0] == '_'), "the name's length");
    if (device) fuzz::check(isDeviceName(written.substr(1)), "a '_' in front only of a device name");
    const LoneBytes lone = loneBytes(name, encoding);
    const std::size_t last = name.size() - 1;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char byte = name[i], made = written[i + (device ? 1 : 0)];
        const bool refused = isSeparator(byte) || (windows && windowsRefuses(byte)) ||
                             (windows && i == last && (byte == '.' || byte == ' '));
        fuzz::check(made == (lone.at[i] && refused ? '_' : byte), "each byte is the name's, or '_' for one refused");
    }
}

UNCOVERED inline void checkNameRule(std::string_view name, NameRule rule, NameEncoding encoding) {
    checkNameRule(name, plainFileName(name, rule, encoding), rule, encoding);
}

}  // namespace fuzz
