// What the POSIX platform adds to platform.h: the codeset that stands for the ANSI code page, and
// the conversions with a codeset named, so that any codeset iconv knows can be checked directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The codeset of the user's locale (LC_CTYPE); UTF-8 for the C and POSIX locales.
const std::string& localeCodeset();

std::optional<std::string> encodeText(std::u16string_view text, const std::string& codeset);
std::optional<std::u16string> decodeText(std::string_view bytes, const std::string& codeset);

}  // namespace platform
