// Names on the disks are Shift_JIS (code page 932) bytes; hosts that name files in UTF-8 want
// them decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The UTF-8 text of bytes in code page 932; nothing when they are not valid there (a lone lead
// byte, a byte the code page leaves unassigned, a pair it does not map).
std::optional<std::string> shiftJisToUtf8(std::string_view bytes);

// The text of bytes in code page 932 as the console shows it: UTF-8 on POSIX; on Windows in the
// console's output code page (GetConsoleOutputCP, else the ANSI code page), nothing when a
// character has no place there.
std::optional<std::string> shiftJisToOutputText(std::string_view bytes);
