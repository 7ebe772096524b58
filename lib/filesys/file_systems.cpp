#include "file_system.h"

#include "extractor_layouts.h"
#include "fat.h"

namespace filesys {

std::span<const FileSystem> fileSystems() {
    // Today's two layouts first: a disk that fits one of them as well as another file system
    // keeps the layout it had.
    static const FileSystem table[] = {
        lsnFileSystem,
        tsFileSystem,
        fatFileSystem,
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
