// File names for the names that directory entries give, and outside bytes in our messages.
#pragma once

#include <functional>
#include <optional>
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

// The text of one Shift_JIS character (one byte, or a lead byte and its trail) in the output's
// encoding, or nothing when it does not decode there. The front end gives it: the library makes
// no call to the system's conversions.
using CharacterDecoder = std::function<std::optional<std::string>(std::string_view character)>;

// The one way names and other outside bytes are shown: printable ASCII as it is; with a decoder,
// each Shift_JIS character it decodes as its text; every other byte, and '\' and '"', as \xNN.
// So a shown name is one line whatever it holds, and a quoted one ends at its closing quote.
std::string escapedText(std::string_view bytes, const CharacterDecoder& decoder = {});

// Bytes as our one-line messages show them: printable ASCII, every other byte as \xNN.
inline std::string printableText(std::string_view bytes) { return escapedText(bytes); }

// Bytes within double quotes, as printableText shows them.
inline std::string quotedText(std::string_view bytes) { return '"' + printableText(bytes) + '"'; }

// One of our messages: "PROGRAM: text" and CR LF. The text is printable ASCII already.
inline std::string noteLine(std::string_view programName, std::string_view text) {
    return std::string(programName) + ": " + std::string(text) + "\r\n";
}
