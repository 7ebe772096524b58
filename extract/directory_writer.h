// The sink of the programs: each file goes into the current directory.
#pragma once

#include "sink.h"

// Writes each file whole under a temporary name beside it and only then renames it over its
// name, so that no file is ever left cut: on failure the temporary is removed and what stood
// under the name before stays as it was.
class DirectoryWriter : public Sink {
public:
    Stored store(const EntryFile& file) override;
};
