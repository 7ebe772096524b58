// File names for the names that directory entries give.
#pragma once

#include <string>
#include <string_view>

// How an entry's name becomes a plain file name, by the rules of the file system it goes to.
enum class NameRule {
    posix,  // '/', '\' and ':' become '_'
};

// The rule of the system the programs are built for.
inline constexpr NameRule hostNameRule = NameRule::posix;

// The file name an entry's name is written under: never a path. Empty when the name gives none
// (it is empty, "." or "..").
std::string plainFileName(std::string_view name, NameRule rule);
