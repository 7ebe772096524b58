#include "file_system.h"

#include "cpm.h"

namespace filesys {

std::span<const FileSystem> fileSystems() {
    static const FileSystem table[] = {
        {"none", "no file system", [](DiskSectors&, const Options&) { return Recognition{}; }},
        cpmFileSystem,
    };
    return std::span<const FileSystem>(table).subspan(1);
}

const FileSystem* findFileSystem(std::string_view name) {
    for (const FileSystem& system : fileSystems()) {
        if (name == system.name) return &system;
    }
    return nullptr;
}

}  // namespace filesys
