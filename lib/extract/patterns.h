// Shell-style name patterns, as users give them on the command line to pick entries.
#pragma once

#include <string_view>

#include "names.h"

// Whether name matches pattern: '*' matches any run of characters, '?' one character, "[...]"
// one character of a set ("[A-C_]", "[!0-9]" or "[^0-9]" for one outside it; a ']' first in the
// set is a member). Nothing escapes: "[*]" is a literal '*'. Letters A to Z and a to z compare
// without regard to case; every other byte, the two bytes of a Shift_JIS character included,
// must be the same.
bool matchesPattern(std::string_view pattern, std::string_view name, NameEncoding encoding);
