#include "names.h"

#include <array>

namespace {

bool isSeparator(char byte) { return byte == '/' || byte == '\\' || byte == ':'; }

bool windowsRefuses(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 || std::string_view("<>\"|?*").find(byte) != std::string_view::npos;
}

char upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

// A port number of COM and LPT: 0 to 9, and the superscripts 1 to 3, which Windows takes as
// digits too. Shift_JIS has no superscript digits (its 0xB9, 0xB2 and 0xB3 are the half-width
// katakana KE, I and U), but a name's bytes reach Windows in its ANSI code page, and in
// Windows-1252 and its kin those three bytes are the superscripts 1, 2 and 3.
bool isPortDigit(char byte) {
    return (byte >= '0' && byte <= '9') || byte == '\xB9' || byte == '\xB2' || byte == '\xB3';
}

// Windows opens a device for these names whatever follows the first dot; CONIN$ and CONOUT$
// are the console's two sides.
bool isDeviceName(std::string_view fileName) {
    std::string base;
    for (const char byte : fileName.substr(0, fileName.find('.'))) base += upper(byte);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : plain) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && isPortDigit(base[3]);
}

}  // namespace

bool startsDoubleByte(std::string_view bytes, std::size_t at) { return shiftJisCharacterLength(bytes.substr(at)) == 2; }

std::string plainFileName(std::string_view name, NameRule rule, NameEncoding encoding) {
    std::string fileName(name);
    for (std::size_t at = 0; at < name.size(); ++at) {
        // The second byte belongs to its character, whatever ASCII byte it shares a value with.
        if (encoding == NameEncoding::shiftJis && startsDoubleByte(name, at)) {
            ++at;
            continue;
        }
        if (isSeparator(name[at]) || (rule == NameRule::windows && windowsRefuses(name[at]))) fileName[at] = '_';
    }
    if (fileName.empty() || fileName == "." || fileName == "..") return {};
    if (rule == NameRule::windows) {
        // Windows drops a last dot or blank: "ABC." would be written as "ABC".
        if (fileName.back() == '.' || fileName.back() == ' ') fileName.back() = '_';
        if (isDeviceName(fileName)) fileName.insert(0, 1, '_');
    }
    return fileName;
}

std::string windowsNameKey(std::string_view fileName) {
    std::string key(fileName);
    for (std::size_t at = 0; at < key.size(); ++at) {
        if (startsDoubleByte(fileName, at)) {
            ++at;
        } else if (key[at] >= 'A' && key[at] <= 'Z') {
            key[at] = static_cast<char>(key[at] - 'A' + 'a');
        }
    }
    return key;
}

bool isUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The length of the sequence, and the range its second byte must lie in: narrower after
        // E0 and F0 (no overlong form), ED (no surrogate) and F4 (nothing past U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (bytes.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
        }
        at += length;
    }
    return true;
}
