/*
 * Turns code page 932 bytes into UTF-8 or into console text, with the Win32 conversions on Windows
 * and iconv elsewhere. A conversion gives the whole text or nothing, and empty input on Windows is
 * answered before any call is made. There both functions go through UTF-16, and the console one
 * hands over to the UTF-8 one when the console uses UTF-8; on POSIX it does so at once.
 */
#include "shift_jis.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <vector>

#ifdef _WIN32

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    std::vector<wchar_t> wide(bytes.size());
    // Each character takes at least as many bytes here as UTF-16 units, so the input's size is
    // room enough. Without MB_ERR_INVALID_CHARS bad bytes would be replaced, not refused.
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), size);
    if (units <= 0) return std::nullopt;
    // Three UTF-8 bytes at most for each UTF-16 unit of code page 932's characters.
    std::string text(static_cast<std::size_t>(units) * 3, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(),
                                           static_cast<int>(text.size()), nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::string> shiftJisToOutputText(std::string_view bytes) {
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    std::vector<wchar_t> wide(bytes.size());
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), size);
    if (units <= 0) return std::nullopt;
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    // Returned as they came, but only after the decoding above has found them valid.
    if (codePage == 932) return std::string(bytes);
    // For UTF-8 the system's call accepts neither WC_NO_BEST_FIT_CHARS nor a lost flag.
    if (codePage == CP_UTF8) return shiftJisToUtf8(bytes);
    std::string text(static_cast<std::size_t>(units) * 4, '\0');
    BOOL lost = FALSE;
    // Without the flag a missing character could become a lookalike and leave lost false.
    const int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, text.data(),
                                           static_cast<int>(text.size()), nullptr, &lost);
    if (length <= 0 || lost) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

#else

std::optional<std::string> shiftJisToOutputText(std::string_view bytes) { return shiftJisToUtf8(bytes); }

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    // The buffers first: running out of memory for them must not leave the converter open.
    std::string input(bytes);
    // Three UTF-8 bytes at most for each byte of code page 932.
    std::string text(bytes.size() * 3, '\0');
    const iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = text.data();
    std::size_t outLeft = text.size();
    const bool whole = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                       inLeft == 0 && iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (!whole) return std::nullopt;
    // outLeft is the room not used: two double-byte characters reserve 12 bytes and, at three
    // bytes each, leave 6.
    text.resize(text.size() - outLeft);
    return text;
}

#endif
