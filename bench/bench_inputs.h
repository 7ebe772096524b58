// Inputs for the benchmarks, built with the builders the tests use.
#pragma once

#include "d88_builder.h"

// diskCount LSN-layout disks of 80 tracks, each full of files of 1 to 7 sectors with names
// unique in the image, so that extracting it writes one output file per entry.
d88test::Bytes fullLsnImage(int diskCount);
