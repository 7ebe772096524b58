// The command line of d88lsn and d88ts: the one-argument form, or options before the image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d88_image.h"

// What a run with options asks for. Disks are numbered from 1, in image order.
struct ExtractorOptions {
    std::string image;
    std::string directory;  // where the files go; empty for the current directory
    bool perDisk = false;   // each disk's files into directory/diskN
    bool listOnly = false;
    bool noClobber = false;
    bool utf8Names = false;
    bool json = false;
    bool strict = false;
    std::vector<std::string> patterns;  // NAME...: empty for every entry
    std::vector<std::int32_t> disks;    // ascending, no repeats: empty for every disk
    // False for the one-argument form, whose output stays exactly as it has always been.
    bool optionsGiven = false;
};

// The outcome of reading the command line: options to run with, or a text and a status to end
// with at once (usage, help, version, or an error).
struct CommandLine {
    std::optional<ExtractorOptions> options;
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// The reader indexes at most this many disks of an image.
inline constexpr std::int32_t maxDiskNumber = d88::D88Image::maxDisks;

// Reads argv. The one-argument form "PROGRAM IMAGE" runs with every default (unless IMAGE is
// --help or --version). Any other list holding no word that starts with '-' is answered by the
// usage line of that form; every other list is read as options, IMAGE and NAME patterns.
CommandLine parseCommandLine(const char* programName, const char* version, int argc, const char* const* argv);

// Reads a list of disk numbers such as "1,3" or "2-4,7" (from 1 to maxDiskNumber) into disks,
// ascending and without repeats; returns what is wrong with it, or nothing.
std::optional<std::string> parseDiskList(std::string_view list, std::vector<std::int32_t>& disks);
