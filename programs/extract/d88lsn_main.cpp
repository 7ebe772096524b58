/*
 * Runs the extractor with lsnLayout, on buffers of static storage whose sizes come from that
 * layout.
 */
#include "program.h"

namespace {
d88::D88Image image;
std::uint8_t directoryBuffer[lsnLayout.directoryBufferSize];
std::uint8_t fileBuffer[lsnLayout.fileBufferSize];
char nameBuffer[lsnLayout.nameBufferSize()];
}  // namespace

int main(int argc, char** argv) {
    return runExtractor(lsnLayout, {image, directoryBuffer, fileBuffer, nameBuffer}, argc, argv);
}
