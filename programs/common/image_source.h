// The image a program is given, read from its file through the platform for the reader.
#pragma once

#include "d88_image.h"

// Opens the image at path (bytes of the ANSI code page, as the command line gives them); false
// with errno telling why when it cannot be opened or read (EISDIR for a directory). With nullptr:
// closes the image.
bool openImage(d88::D88Image& image, const char* path);
