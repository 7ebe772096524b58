// File names for the names that directory entries give; outside bytes in our messages are shown
// by escaped_text.h, which every program shares.
#pragma once

#include <string>
#include <string_view>

#include "escaped_text.h"

// How an entry's name becomes a plain file name, by the rules of the file system it goes to.
// The rule maps only bytes that stand alone as characters (see NameEncoding).
enum class NameRule {
    posix,    // '/', '\' and ':' become '_'
    // Also < > " | ? * and bytes below 0x20 become '_', a last dot or blank becomes '_', and a
    // device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM or LPT and one of the
    // bytes 0xB9 0xB2 0xB3, CONIN$, CONOUT$, with any extension, in any case) gets a '_' in front.
    windows,
};

// How the bytes of a name group into characters, as the system they go to reads them.
enum class NameEncoding {
    // The disks' names: a lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E,
    // 0x80-0xFC) after it are one character, whose trail byte is never a separator, though it be
    // 0x5C '\' or 0x7C '|' (as in the katakana SO, 0x83 0x5C). A lead byte without a trail byte
    // after it (at the end of the name, or before a byte outside that range) is a byte alone.
    shiftJis,
    // A lead byte and its continuation bytes are one character; none of them is ASCII.
    utf8,
    // Every byte a character: a code page of single bytes, where 0x5C is a backslash wherever it
    // stands.
    singleByte,
};

// Whether bytes[at] is a Shift_JIS lead byte with a trail byte after it: the first of a character
// of two bytes (see NameEncoding::shiftJis).
bool startsDoubleByte(std::string_view bytes, std::size_t at);

// The file name an entry's name is written under: never a path. Empty when the name gives none
// (it is empty, "." or ".."). It has the name's bytes, less each mapped byte (one that stands
// alone and the rule refuses, now '_'), and the '_' in front of a device name.
std::string plainFileName(std::string_view name, NameRule rule, NameEncoding encoding = NameEncoding::shiftJis);

// A Shift_JIS file name as Windows compares names, where names that differ only in case are
// one: ASCII letters that stand alone in lower case, every other byte as it is.
std::string windowsNameKey(std::string_view fileName);

// Whether bytes are UTF-8 text (well formed, no surrogate or overlong form).
bool isUtf8(std::string_view bytes);
