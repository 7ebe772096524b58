// The tools of this machine that check d88info's pictures: libxml2's xmllint and librsvg's
// rsvg-convert, always run natively, whichever build of the programs is under test.
#pragma once

#include <map>
#include <string>

namespace d88test {

// Every picture (file name -> SVG bytes) parses as well-formed XML and renders. Returns what
// failed, or "" when all pass.
std::string pictureProblems(const std::map<std::string, std::string>& pictures);

// The string value of an XPath 1.0 expression on an SVG document, by xmllint.
std::string xpathValue(const std::string& svg, const std::string& expression);

}  // namespace d88test
