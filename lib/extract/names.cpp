#include "names.h"

#include <array>

namespace {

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

std::string plainFileName(std::string_view name, NameRule rule) {
    std::string fileName(name);
    for (char& byte : fileName) {
        if (byte == '/' || byte == '\\' || byte == ':' || (rule == NameRule::windows && windowsRefuses(byte))) {
            byte = '_';
        }
    }
    if (fileName.empty() || fileName == "." || fileName == "..") return {};
    if (rule == NameRule::windows) {
        // Windows drops a last dot or blank: "ABC." would be written as "ABC".
        if (fileName.back() == '.' || fileName.back() == ' ') fileName.back() = '_';
        if (isDeviceName(fileName)) fileName.insert(0, 1, '_');
    }
    return fileName;
}
