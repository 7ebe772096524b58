// d88info's picture of a disk: an SVG 1.1 document of its sectors, track by track.
#pragma once

#include <string>

#include "info.h"

// A grid of the tracks by sector positions in recorded order, each sector coloured by what the
// reader found there, the guessed layout's directory and file sectors marked, with a legend and
// a key of the files. imageName names the image in the title; names are decoded by decoder, which
// gives UTF-8, as the document is.
std::string diskPicture(const DiskInfo& disk, const std::string& imageName, const CharacterDecoder& decoder = {});
// The same picture, handed to out a row at a time.
void writeDiskPicture(const DiskInfo& disk, const std::string& imageName, const CharacterDecoder& decoder,
                      const TextOutput& out);
