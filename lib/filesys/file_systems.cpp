#include "file_system.h"

#include "cpm.h"
#include "fat.h"
#include "fbasic.h"
#include "hubasic.h"
#include "n88.h"

namespace filesys {

std::span<const FileSystem> fileSystems() {
    // The probe order that separates them best: each test needs its own marker bytes.
    static const FileSystem table[] = {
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
