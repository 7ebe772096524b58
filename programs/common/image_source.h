// The image a program is given, read from its file through the platform for the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// An image file open for reading, its bytes mapped where the platform maps them, else read into
// memory. It stays open, so that ranges of it can be copied by the system (platform::copyFileRange).
// Invariant: bytes() is the file's first bytes, as far as the reader reads an image; file is
// noHandle only when nothing was opened.
class MappedImage {
public:
    MappedImage() = default;
    ~MappedImage();
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    // As readImageFile does: an empty text, else why the file was not read.
    std::string open(const char* path);
    std::span<const std::uint8_t> bytes() const {
        return map && map->size() ? std::span(map->data(), map->size()) : std::span(read);
    }
    platform::Handle handle() const { return file; }

private:
    platform::Handle file = platform::noHandle;
    std::optional<platform::FileMap> map;
    std::vector<std::uint8_t> read;
};

// Why a file of this kind, not a regular one, is not read as an image: "it is a FIFO" and so on.
std::string notAnImageFile(platform::FileKind kind);
