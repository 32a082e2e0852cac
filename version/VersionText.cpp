#include "version/VersionText.h"

namespace vetra {

std::string VersionText(const std::string& program)
{
    std::string build = std::string(VETRA_BUILD).empty() ? "" : std::string("commit ") + VETRA_BUILD + ", ";
#if defined(__clang__)
    build += "Clang " __clang_version__;
#elif defined(__GNUC__)
    build += "GCC " __VERSION__;
#else
    build += "an unknown compiler";
#endif
#if defined(_WIN32)
    build += ", Windows";
#elif defined(__linux__)
    build += ", Linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    build += " x86-64";
#elif defined(__aarch64__)
    build += " arm64";
#endif
    return program + " " + VETRA_VERSION + " (" + build + ")";
}

} // namespace vetra
