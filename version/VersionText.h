// The --version line every program prints, in one form:
// "vetra-flash 1.0.0 (commit 0123456789ab, GCC 12.2.0, Linux x86-64)".
#pragma once

#include <string>

namespace vetra {

std::string VersionText(const std::string& program);

} // namespace vetra
