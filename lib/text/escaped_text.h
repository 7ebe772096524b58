// Outside bytes in our messages, and the one-line form of a message: shared by every program, the
// splitter too, which links nothing of the extractors.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The text of one Shift_JIS character (one byte, or a lead byte and its trail) in the output's
// encoding, or nothing when it does not decode there. The front end gives it: the library makes
// no call to the system's conversions.
using CharacterDecoder = std::function<std::optional<std::string>(std::string_view character)>;

// How many bytes the Shift_JIS character at the start of bytes takes: 1 for half-width katakana,
// 2 for a lead byte and a trail byte; 0 for anything else (ASCII, a lone or broken lead byte).
inline std::size_t shiftJisCharacterLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead >= 0xA1 && lead <= 0xDF) return 1;
    const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (!isLead || bytes.size() < 2) return 0;
    const auto trail = static_cast<unsigned char>(bytes[1]);
    return trail >= 0x40 && trail <= 0xFC && trail != 0x7F ? 2 : 0;
}

// The one way names and other outside bytes are shown: printable ASCII as it is; with a decoder,
// each Shift_JIS character it decodes as its text; every other byte, and '\' and '"', as \xNN.
// So a shown name is one line whatever it holds, and a quoted one ends at its closing quote.
inline std::string escapedText(std::string_view bytes, const CharacterDecoder& decoder = {}) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const char byte = bytes[at];
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value <= 0x7E && byte != '\\' && byte != '"') {
            text += byte;
            ++at;
            continue;
        }
        if (const std::size_t length = decoder ? shiftJisCharacterLength(bytes.substr(at)) : 0; length > 0) {
            if (const std::optional<std::string> decoded = decoder(bytes.substr(at, length))) {
                text += *decoded;
                at += length;
                continue;
            }
        }
        text += "\\x";
        text += "0123456789ABCDEF"[value / 16];
        text += "0123456789ABCDEF"[value % 16];
        ++at;
    }
    return text;
}

// Bytes as our one-line messages show them: printable ASCII, every other byte as \xNN.
inline std::string printableText(std::string_view bytes) { return escapedText(bytes); }

// Bytes within double quotes, as printableText shows them.
inline std::string quotedText(std::string_view bytes) { return '"' + printableText(bytes) + '"'; }

// One of our messages: "PROGRAM: text" and CR LF. The text is printable ASCII already.
inline std::string noteLine(std::string_view programName, std::string_view text) {
    return std::string(programName) + ": " + std::string(text) + "\r\n";
}
