/*
 * Writes a log of the exchanges with the board as text lines, to a file or to standard output.
 * Open has to succeed first: it sets the stream and writes the heading, and until then Record does
 * nothing. Record builds a whole line in memory, then writes and flushes it. The first failed
 * write sets lost_, after which later calls return at once.
 */
#include "cli/output/ExchangeTrace.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "cli/output/Messages.h"
#include "cli/platform/ErrnoWords.h"

namespace vetra::cli {

namespace {

std::tm Utc(std::time_t seconds)
{
    // The two platforms' functions take their arguments in opposite order.
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    return parts;
}

void AppendHex(std::string& line, const std::uint8_t* bytes, std::uint8_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    for (std::uint8_t i = 0; i < length; ++i) {
        // High half first, so 0x3f gives "3f" and 0x05 gives "05".
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 15];
    }
}

} // namespace

ExchangeTrace::~ExchangeTrace()
{
    // Standard output belongs to the whole program and stays open.
    if (file_ && ownsFile_)
        std::fclose(file_);
}

bool ExchangeTrace::Open(const std::string& path, const std::string& version, std::string& error)
{
    ownsFile_ = path != "-";
    file_ = ownsFile_ ? std::fopen(path.c_str(), "w") : stdout;
    if (!file_) {
        error = "--trace: cannot create " + path + ": " + ErrnoWords(errno);
        return false;
    }
    const std::tm now = Utc(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);
    path_ = path;
    // A file that takes no bytes (a full disk, /dev/full) is refused before
    // the board is touched, not found empty afterwards.
    if (std::fprintf(file_, "# vetra-flash %s trace, started %s UTC\n", version.c_str(), stamp) < 0 ||
        std::fflush(file_) != 0) {
        // The message is built before fclose, which may change errno.
        error = "--trace: cannot write " + (ownsFile_ ? path : std::string("standard output")) + ": " +
                ErrnoWords(errno);
        if (ownsFile_)
            std::fclose(file_);
        // Keeps the destructor from closing the stream a second time and leaves Record switched
        // off.
        file_ = nullptr;
        return false;
    }
    return true;
}

void ExchangeTrace::Record(const std::uint8_t* request, std::uint8_t requestLength,
                           const std::uint8_t* reply, std::uint8_t replyLength, std::uint32_t status)
{
    if (!file_ || lost_)
        return;
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(now);
    // What remains after the whole seconds are taken off, so it stays below 1,000,000 and fits the
    // six padded digits: 45 microseconds print as .000045.
    const auto micros = duration_cast<microseconds>(now - seconds).count();
    const std::tm parts = Utc(static_cast<std::time_t>(seconds.count()));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<long>(micros));
    std::string line = stamp;
    line += ' ';
    AppendHex(line, request, requestLength);
    line += ' ';
    // The dash keeps the reply column filled, so a status that follows is not taken for a reply.
    if (replyLength == 0)
        line += '-';
    AppendHex(line, reply, replyLength);
    if (status != 0)
        line += " status " + std::to_string(status);
    line += '\n';
    // The flush is part of the test, since buffered bytes may fail to reach the file only then.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        // Said once, on standard error: the run goes on, its trace is cut short.
        lost_ = true;
        const std::string warning = "vetra-flash: warning: --trace: cannot write " +
                                    (ownsFile_ ? path_ : std::string("standard output")) + ": " +
                                    ErrnoWords(errno) + "; the trace stops here\n";
        std::fputs(warning.c_str(), stderr);
    }
}

} // namespace vetra::cli
