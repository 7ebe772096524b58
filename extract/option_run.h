// A run of d88lsn or d88ts with options: where the files go, which entries, the report.
#pragma once

#include <cstdio>

#include "extract.h"
#include "options.h"

// Lists and extracts the image, which is open, as the options ask; the listing (or the JSON
// document) goes to listing, the notes to report. Returns the exit status.
int runWithOptions(const Layout& layout, const ExtractorStorage& storage, const ExtractorOptions& options,
                   std::FILE* listing, Report& report);
