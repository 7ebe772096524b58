/*
 * Converts between filesystem paths and the narrow strings the program carries. On Windows each
 * conversion passes through UTF-16, with the ANSI code page on the narrow side; elsewhere the
 * bytes pass through as they are. Paths made narrow have '/' between their parts.
 */
#include "paths.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
std::string fromWide(const std::wstring& wide, UINT codePage) {
    // Returned early because the Windows call treats a source length of 0 as an error.
    if (wide.empty()) return {};
    // With no buffer the call only measures. The length is passed, so no ending null is counted,
    // and a failure (0) gives an empty string.
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr,
                            nullptr);
    }
    return narrow;
}

std::wstring toWide(const std::string& narrow) {
    if (narrow.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), length);
    return wide;
}
}  // namespace

std::string narrowPath(const std::filesystem::path& path) { return fromWide(path.generic_wstring(), CP_ACP); }
std::filesystem::path widePath(const std::string& narrow) { return std::filesystem::path(toWide(narrow)); }
std::string pathUtf8(const std::string& narrow) { return fromWide(toWide(narrow), CP_UTF8); }
#else
std::string narrowPath(const std::filesystem::path& path) { return path.generic_string(); }
std::filesystem::path widePath(const std::string& narrow) { return std::filesystem::path(narrow); }
std::string pathUtf8(const std::string& narrow) { return narrow; }
#endif
