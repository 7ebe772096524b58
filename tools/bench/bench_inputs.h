// Inputs for the benchmarks, built with the builders the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "d88_builder.h"

// diskCount LSN-layout disks of 80 tracks, each full of files of 1 to 7 sectors with names
// unique in the image, so that extracting it writes one output file per entry.
d88test::Bytes fullLsnImage(int diskCount);

// Images that make a reader walk far: a full 164-track disk of the layout ("lsn" or "ts") whose
// directory is full of the largest files, reshaped as kind says:
//   "normal"  the disk as formatted: as long as "shared"
//   "padded"  the disk as formatted, with unused bytes inside it up to the length of "empty"
//   "shared"  every track entry points to one chain that holds all the disk's sectors
//   "empty"   as "shared", with empty headers ahead of the real sectors, every count 0xFFFF
//   "staggered"  as "empty", with track t starting at empty header t * (their number) / 164, so
//             that no two tracks walk alike, and one header for each track after the real
//             sectors whose count ends that track's walk there
//   "distinct"  as "staggered", every empty header of another ID, so that no two in a row are one
//   "alternating"  as "distinct", the empty headers of two IDs by turns, so that every ID is met
//             again and again on each walk: the lookups' most runs a span
//   "distinct128", "alternating128", "padded128"  as "distinct", "alternating" and "padded", each
//             empty header with 128 data bytes: the most headers, each kept on its own, that sectors
//             of a real disk's size give, for the index's room against the image's
//   "nested"  every track's walk starting in the data of a header of one chain, through headers
//             of IDs of its own (128 data bytes each) that every walk meets again where they all
//             join: the most the index keeps a header, where spans of one ID nest
//   "wide"    every track of 256 sectors, its own last, after others of IDs that no read asks
//             for: every sector a file's read wants is found past hundreds in its track
//   "padded-wide"  the disk as formatted, with unused bytes inside it up to the length of "wide"
//   "padded-nested"  the same, up to the length of "nested"
// "padded-short", "empty-short" and "staggered-short" have 2,048 empty headers in place of tens
// of thousands. The disk is repeated copies times. Every kind holds the same sectors, so all of
// them extract the same files.
d88test::Bytes hostileImage(const std::string& layout, const std::string& kind, int copies);

// Image index of a generated archive: one LSN disk or two, one track/sector disk, one disk of
// each (a mixed image) or, one in ten, a damaged image (cut short, or not an image at all); 40
// tracks a disk and 8 to 23 files on each.
d88test::Bytes archiveImage(int index);

// Image index of a generated archive of file-system disks: four in ten a PC-98 2HD FAT12 disk
// (77 x 2 x 8 x 1024), three a 2DD 720 KB one (80 x 2 x 9 x 512), each of tens of files of 1 to
// 60 KB, some in a subfolder or two, a few fragmented; two an N88-BASIC 2D disk of about a dozen
// files (one of those images holds two such disks); one in ten damaged as archiveImage's are.
d88test::Bytes archiveFsImage(int index);

// A KVZ container written to path: a 32-byte header, then pieces of pseudo-random sizes from
// 4 KiB to about 48 KiB (pattern 1), pieceCount of them. Returns the largest piece's size.
std::size_t writeKvzContainer(const std::string& path, std::size_t pieceCount);

// A sparse KVZ container of 1,900,000,000 bytes written to path: zeros, but for four piece starts
// in its last 40 MB. True when written.
bool writeSparseKvzContainer(const std::string& path);

// size pseudo-random bytes.
d88test::Bytes randomBytes(std::size_t size, std::uint32_t seed);
// size bytes of zeros with a pattern-1 piece start about every 20 KiB.
d88test::Bytes zeroHeavyBytes(std::size_t size);
