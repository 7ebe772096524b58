// File names for the names that directory entries give, and outside bytes in our messages.
#pragma once

#include <string>
#include <string_view>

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

// Bytes as our one-line messages show them: printable ASCII as it is, every other byte, and '\'
// and '"', as \xNN, so that a message is one line of printable ASCII whatever a name or an
// argument holds, and a quoted name ends at its closing quote.
std::string printableText(std::string_view bytes);

// Bytes within double quotes, as printableText shows them.
inline std::string quotedText(std::string_view bytes) { return '"' + printableText(bytes) + '"'; }

// One of our messages: "PROGRAM: text" and CR LF. The text is printable ASCII already.
inline std::string noteLine(std::string_view programName, std::string_view text) {
    return std::string(programName) + ": " + std::string(text) + "\r\n";
}
