// Shell-style name patterns, as users give them on the command line to pick entries.
#pragma once

#include <string_view>

// How the bytes of a name and of a pattern group into characters.
enum class NameEncoding {
    shiftJis,  // a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it are one character
    utf8,      // a lead byte and its continuation bytes are one character
};

// Whether name matches pattern: '*' matches any run of characters, '?' one character, "[...]"
// one character of a set ("[A-C_]", "[!0-9]" or "[^0-9]" for one outside it; a ']' first in the
// set is a member). Nothing escapes: "[*]" is a literal '*'. Letters A to Z and a to z compare
// without regard to case; every other byte, the two bytes of a Shift_JIS character included,
// must be the same.
bool matchesPattern(std::string_view pattern, std::string_view name, NameEncoding encoding);
