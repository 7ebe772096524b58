/*
 * Runs the extractor with tsLayout, on buffers of static storage whose sizes come from that
 * layout.
 */
#include "program.h"

namespace {
d88::D88Image image;
std::uint8_t directoryBuffer[tsLayout.directoryBufferSize];
std::uint8_t fileBuffer[tsLayout.fileBufferSize];
char nameBuffer[tsLayout.nameBufferSize()];
}  // namespace

int main(int argc, char** argv) {
    return runExtractor(tsLayout, {image, directoryBuffer, fileBuffer, nameBuffer}, argc, argv);
}
