#include "file_system.h"

#include "cpm.h"
#include "extractor_layouts.h"
#include "fat.h"
#include "fbasic.h"
#include "hubasic.h"
#include "n88.h"

namespace filesys {

std::span<const FileSystem> fileSystems() {
    // Today's two layouts first: a disk that fits one of them as well as another file system
    // keeps the layout it had. Then the probe order that separates the others best: each test
    // needs its own marker bytes.
    static const FileSystem table[] = {
        lsnFileSystem,
        tsFileSystem,
        fatFileSystem,
        fbasicFileSystem,
        hubasicFileSystem,
        n88FileSystem,
        cpmFileSystem,
    };
    return table;
}

const FileSystem* findFileSystem(std::string_view name) {
    for (const FileSystem& system : fileSystems()) {
        if (name == system.name) return &system;
    }
    return nullptr;
}

}  // namespace filesys
