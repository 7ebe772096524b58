// File names for the names that directory entries give; outside bytes in our messages are shown
// by escaped_text.h, which every program shares.
#pragma once

#include <string>
#include <string_view>

#include "escaped_text.h"

// How an entry's name becomes a plain file name, by the rules of the file system it goes to.
enum class NameRule {
    posix,    // '/', '\' and ':' become '_'
    // Also < > " | ? * and bytes below 0x20 become '_', a last dot or blank becomes '_', and a
    // device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM or LPT and one of the
    // bytes 0xB9 0xB2 0xB3, CONIN$, CONOUT$, with any extension, in any case) gets a '_' in front.
    windows,
};

// The file name an entry's name is written under: never a path. Empty when the name gives none
// (it is empty, "." or "..").
std::string plainFileName(std::string_view name, NameRule rule);
