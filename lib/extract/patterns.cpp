#include "patterns.h"

#include <cstdint>

namespace {

// One character of a name or pattern: its bytes, and a value that orders it in a range.
struct Character {
    std::string_view bytes;
    std::uint32_t value;
};

// The character at text[at]. A lead byte without the bytes it needs stands alone.
Character characterAt(std::string_view text, std::size_t at, NameEncoding encoding) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 1;
    if (encoding == NameEncoding::shiftJis) {
        if (startsDoubleByte(text, at)) length = 2;
    } else if (encoding == NameEncoding::utf8) {
        const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        while (length < wanted && at + length < text.size() &&
               (static_cast<std::uint8_t>(text[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | static_cast<std::uint8_t>(text[at + i]);
    return {text.substr(at, length), value};
}

std::uint32_t lowerCase(std::uint32_t value) { return value >= 'A' && value <= 'Z' ? value + 32 : value; }
std::uint32_t upperCase(std::uint32_t value) { return value >= 'a' && value <= 'z' ? value - 32 : value; }

// Only single bytes are letters: the second byte of a Shift_JIS character never folds.
bool sameCharacter(const Character& a, const Character& b) {
    return a.bytes.size() == b.bytes.size() && lowerCase(a.value) == lowerCase(b.value);
}

bool inRange(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return (low <= value && value <= high) || (low <= lowerCase(value) && lowerCase(value) <= high) ||
           (low <= upperCase(value) && upperCase(value) <= high);
}

// Matches the set that starts at pattern[at] ('[') against c. Returns the position after the
// set, or 0 when the set is not closed (then the '[' is a plain character).
std::size_t matchSet(std::string_view pattern, std::size_t at, const Character& c, NameEncoding encoding,
                     bool& matched) {
    std::size_t p = at + 1;
    const bool negated = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
    if (negated) ++p;
    bool member = false;
    for (bool first = true; p < pattern.size() && (first || pattern[p] != ']'); first = false) {
        const Character low = characterAt(pattern, p, encoding);
        p += low.bytes.size();
        Character high = low;
        if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
            high = characterAt(pattern, p + 1, encoding);
            p += 1 + high.bytes.size();
        }
        if (c.bytes.size() == low.bytes.size() && inRange(c.value, low.value, high.value)) member = true;
    }
    if (p >= pattern.size()) return 0;
    matched = member != negated;
    return p + 1;
}

// Matches the pattern's character at pattern[p] ('?', a set or a literal) against c; returns
// the position after it.
std::size_t matchOne(std::string_view pattern, std::size_t p, const Character& c, NameEncoding encoding,
                     bool& matched) {
    if (pattern[p] == '?') {
        matched = true;
        return p + 1;
    }
    if (pattern[p] == '[') {
        if (const std::size_t end = matchSet(pattern, p, c, encoding, matched)) return end;
    }
    const Character literal = characterAt(pattern, p, encoding);
    matched = sameCharacter(literal, c);
    return p + literal.bytes.size();
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view name, NameEncoding encoding) {
    std::size_t p = 0;
    std::size_t n = 0;
    // The last '*' seen and the name position where what it stands for ends: on a mismatch it
    // takes one more character, so a match costs at most the product of the two lengths.
    std::size_t afterStar = std::string_view::npos;
    std::size_t starEnd = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starEnd = n;
            continue;
        }
        const Character c = characterAt(name, n, encoding);
        bool matched = false;
        const std::size_t next = p < pattern.size() ? matchOne(pattern, p, c, encoding, matched) : p;
        if (matched) {
            p = next;
            n += c.bytes.size();
        } else if (afterStar != std::string_view::npos) {
            p = afterStar;
            starEnd += characterAt(name, starEnd, encoding).bytes.size();
            n = starEnd;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
