// The image formats, one row a format, and the rules of a conversion that every front end shares:
// choosing disks, editing their headers, and saying what a target would lose.
#pragma once

#include <optional>

#include "disk_model.h"

namespace convert {

std::span<const Format> formats();
// By name ("d88", "raw", ...), any case; nullptr for none.
const Format* formatNamed(std::string_view name);
// By the extension of the path's last name, any case; nullptr for none.
const Format* formatOfPath(std::string_view path);

// "C,H,S,SIZE": 1-255 cylinders, 1-2 heads, 1-255 sectors, SIZE 128 << N for N 0-7.
std::optional<Geometry> parseGeometry(std::string_view text);
// "2d", "2dd", "2hd", "1d", "1dd", any case: the media byte.
std::optional<std::uint8_t> parseMedia(std::string_view text);
// "1,3-4": disk numbers from 1, each at most maxDisks, in the order given.
inline constexpr std::int32_t maxDisks = 64;
std::optional<std::vector<std::int32_t>> parseDiskList(std::string_view text);

// Changes of the header fields of each disk written. A disk edited in any field is written from
// its fields, no longer as its own bytes.
struct Edits {
    std::optional<std::string> name;  // at most 16 bytes, no NUL
    std::optional<bool> writeProtected;
    std::optional<std::uint8_t> media;
    bool any() const { return name || writeProtected || media; }
};
void applyEdits(const Edits& edits, Disk& disk);

// "raw loses deleted marks: 2 sectors, tracks 00, 03-04": track numbers (C x 2 + H) in hex, as
// d88info shows them, runs as ranges.
std::string lossText(const Format& target, const Loss& loss);

// What writing the disk to the format costs, found before anything is written: each line of
// its damage after damagePlace (a damaged disk is then written from what was read of it, never
// as it stands), then each kind of loss after lossPrefix. True when there is any. d88conv and the
// page say the same lines through it.
bool findLosses(Disk& disk, const Format& to, const std::string& damagePlace, const std::string& lossPrefix,
                std::vector<std::string>& lines);

// The name of the file of disk number (from 1) of a single-disk target: ".diskN" before the
// extension of the path's last name, else at its end.
std::string diskFileName(std::string_view path, std::int32_t number);

}  // namespace convert
