// What the formats that record a disk as a drive sees it (IMD, HFE) share: the media byte such a
// recording reads back as, and a list of losses kept kind by kind.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "disk_model.h"

namespace convert {

// The media byte of a disk recorded at high density or not, with that many cylinders and sides.
std::uint8_t mediaFromRecording(bool highDensity, int cylinders, int sides);

// Losses in the order their kinds were first met; each kind's tracks ascending, each once
// (after done(); before, in the order added, a track added twice in a row kept once).
struct LossList {
    std::vector<Loss> losses;
    std::vector<const char*> keys;  // where each kind's text lay when first added: keys[i] for losses[i]
    void add(std::string_view kind, const Track* track, std::int64_t sectors);
    std::vector<Loss> done();
};

}  // namespace convert
