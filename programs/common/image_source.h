// The image a program is given, read from its file through the platform for the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"
#include "platform.h"

// Opens the image at path (bytes of the ANSI code page, as the command line gives them); false
// with errno telling why when it cannot be opened or read (EISDIR for a directory). With nullptr:
// closes the image.
bool openImage(d88::D88Image& image, const char* path);

// Reads the file at path whole into bytes, as far as the reader reads an image, keeping their
// storage (memory running out throws). Only a regular file is read: what else stands there (a
// FIFO, a device) is opened without waiting for it and refused before any read, so that it never
// holds the caller up. Returns an empty text, else why the file was not read.
std::string readImageFile(const char* path, std::vector<std::uint8_t>& bytes);

// Why a file of this kind, not a regular one, is not read as an image: "it is a FIFO" and so on.
std::string notAnImageFile(platform::FileKind kind);
