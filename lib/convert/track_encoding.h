// An IBM-style track as a floppy controller writes it (gaps, address marks, CRCs), as bit cells,
// and the sectors read back from such cells.
//
// Cells run at twice the data rate of MFM: an MFM bit is two cells (clock, data); an FM bit is
// four (each of its clock and data cells preceded by an empty one), so FM at half the MFM rate
// shares the cell clock. Cell i is bit i % 8 of byte i / 8 (first cell in the low bit), as HFE
// stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disk_model.h"

namespace convert {

// CRC-16/CCITT (polynomial 1021, MSB first, no final XOR), continuing from crc.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0xFFFF);

// Bytes of a data field for size code n (the controller's 128 << n, at most 16 KiB).
std::size_t dataFieldLength(std::uint8_t n);

// The status a read of the encoded sector gives: A0 for a bad ID CRC, F0 with no data field
// (status F0 or no data), B0 for a bad data CRC, 10 for a deleted mark, else 0.
std::uint8_t statusReadBack(const Sector& sector);
// The sector is written with a data field.
bool hasDataField(const Sector& sector);

// How a track is laid out: its density (the first sector's), its gap 3 and its length in cell
// bytes. fits: the track, with gap 3 shrunk as far as needed, fits one turn.
struct TrackPlan {
    bool fm = false;
    std::size_t gap3 = 0;
    std::size_t cellBytes = 0;
    bool fits = true;
    std::vector<std::size_t> sectorEnds;  // cell bytes from the track's start to each sector's last field
};
TrackPlan planTrack(const Track& track, std::size_t turnCellBytes);

// Appends exactly length cell bytes: the track as planned (cut at length), then gap to the end.
// Every sector is written in the plan's density; data fields are cut or zero-padded to
// dataFieldLength(n).
void encodeTrack(const Track& track, const TrackPlan& plan, std::size_t length, std::vector<std::uint8_t>& cells);
// A track of no sector: only the gaps and index mark of the density.
void encodeEmptyTrack(bool fm, std::size_t length, std::vector<std::uint8_t>& cells);

// A sector found in cells; its data are data[dataOffset, dataOffset + dataLength) of the buffer
// decodeTrack appended to (sector.data is left empty).
struct DecodedSector {
    Sector sector;
    std::size_t dataOffset = 0, dataLength = 0;
};
// Sectors in rotation order: MFM if the cells hold any MFM sync, else FM. Linear in the cells.
std::vector<DecodedSector> decodeTrack(std::span<const std::uint8_t> cells, std::vector<std::uint8_t>& data);

}  // namespace convert
