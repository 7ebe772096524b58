/*
 * Makes one plain file name; distinct names such as A/B and A:B both become A_B.
 */
#include "names.h"

std::string plainFileName(std::string_view name, NameRule) {
    std::string fileName(name);
    for (char& byte : fileName) {
        if (byte == '/' || byte == '\\' || byte == ':') byte = '_';
    }
    if (fileName.empty() || fileName == "." || fileName == "..") return {};
    return fileName;
}
