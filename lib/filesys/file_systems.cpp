#include "file_system.h"

#include <map>
#include <set>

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

namespace {

std::string pathKey(const std::vector<std::string>& folder, const std::string& name) {
    std::string key;
    for (const std::string& part : folder) key += part + '/';
    key += name;
    for (char& c : key) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
}

std::string numbered(const std::string& name, int number) {
    const std::size_t dot = name.rfind('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, at) + "~" + std::to_string(number) + name.substr(at);
}

}  // namespace

std::vector<std::string> fileNames(const std::vector<Entry>& entries) {
    std::vector<std::string> names(entries.size());
    std::set<std::string> taken;
    for (const Entry& entry : entries) {
        if (!entry.directory) taken.insert(pathKey(entry.folder, entry.name));
    }
    std::set<std::string> written;
    std::map<std::string, int> nextNumber;  // by the path repeated: the number to try next, so
                                           // that each number is tried once a path, whatever repeats
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.directory) continue;
        std::string name = entry.name;
        const std::string own = pathKey(entry.folder, name);
        if (!written.insert(own).second) {
            int& number = nextNumber.try_emplace(own, 2).first->second;
            for (;; ++number) {
                name = numbered(entry.name, number);
                const std::string key = pathKey(entry.folder, name);
                if (taken.count(key) == 0 && written.insert(key).second) break;
            }
            ++number;
        }
        names[i] = std::move(name);
    }
    return names;
}

}  // namespace filesys
