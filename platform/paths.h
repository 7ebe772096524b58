// Paths between std::filesystem and the narrow strings that the reader, the directory writer and
// the notes take. On POSIX a narrow path is the system's bytes. On Windows the programs open files
// by their names in the ANSI code page (code page 932 on a Japanese system), while the C++
// library reads a narrow path as UTF-8, so there each conversion goes through the code page.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The path in the form the programs open files by, '/' between its parts.
std::string narrowPath(const std::filesystem::path& path);
std::filesystem::path widePath(const std::string& narrow);
// A narrow path as UTF-8 text, for JSON: as it is on POSIX, from the ANSI code page on Windows.
std::string pathUtf8(const std::string& narrow);

}  // namespace platform
