// Text the programs write: printf-style formatting into a string, names as hex digits.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>


// A short text is formatted once, on the stack: the reports make one or more a line.
template <typename... Args>
std::string formatText(const char* pattern, Args... args) {
    char piece[256];
    const int length = std::snprintf(piece, sizeof piece, pattern, args...);
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < sizeof piece) return std::string(piece, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.pop_back();
    return text;
}

// formatText appended to out: a short text with no allocation of its own.
template <typename... Args>
void appendFormat(std::string& out, const char* pattern, Args... args) {
    char piece[256];
    const int length = std::snprintf(piece, sizeof piece, pattern, args...);
    if (length <= 0) return;
    if (static_cast<std::size_t>(length) < sizeof piece) {
        out.append(piece, static_cast<std::size_t>(length));
    } else {
        out += formatText(pattern, args...);
    }
}

// Bytes as lower-case hex digits, two a byte, as the JSON reports give names.
inline std::string hexBytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// Text with each line feed made CR LF: our lines end so on every platform.
inline std::string crLf(std::string_view text) {
    std::string lines;
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}
