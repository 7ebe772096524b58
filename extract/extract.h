// One extraction flow for every directory layout: list each entry, copy its file out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "d88_image.h"
#include "layouts.h"

// The static storage a program hands to the flow, sized for its layout.
struct ExtractorStorage {
    d88::D88Image& image;
    std::uint8_t* directoryBuffer;
    std::uint8_t* fileBuffer;
    char* nameBuffer;
};

// Builds the entry's name into nameBuffer: name bytes up to the first space, a dot when the
// extension's first byte is not a space, extension bytes up to the first space, a NUL.
void buildName(const Layout& layout, const std::uint8_t* slot, char* nameBuffer);

// The listing line for one entry, CR LF included.
std::string listingLine(const Layout& layout, const char* name, const FileStart& start);

// The host file name for an entry's name: never a path. Empty when there is no usable one.
std::string outputFileName(const char* name);

// Where the listing and the messages go; the programs use the standard streams.
struct ExtractorStreams {
    std::FILE* listing = stdout;
    std::FILE* messages = stderr;
};

// The whole program, writing its files into the current directory: returns the exit status.
int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams = {});
