// A run of d88lsn or d88ts with options: where the files go, which entries, the report.
#pragma once

#include "extract.h"
#include "options.h"

// Lists and extracts the image, which is open, as the options ask; the listing (or the JSON
// document) and the notes go to report. Returns the exit status.
int runWithOptions(const Layout& layout, const ExtractorStorage& storage, const ExtractorOptions& options,
                   Report& report);
