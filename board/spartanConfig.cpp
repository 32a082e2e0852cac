// spartanConfig: construction, the port, the image file and the callbacks.

#include "board/spartanConfig.h"

#include <cerrno>
#include <new>

#include "board/ComPorts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vetra;

spartanConfig::spartanConfig()
    : m_lastError(0),
      m_flashId(0),
      m_flashType(2),
      m_eraseBlockCount(0),
      m_pageSize(0),
      m_eraseBlockSize(0),
      m_imageBuffer(nullptr),
      m_readBuffer(nullptr),
      m_imageSize(0)
{
    // Without these two buffers the configurator cannot do anything: an
    // allocation failure ends construction with std::bad_alloc.
    m_imageBuffer = new std::uint8_t[kImageBufferSize]();
    try {
        m_readBuffer = new std::uint8_t[kImageBufferSize]();
    } catch (...) {
        delete[] m_imageBuffer;
        throw;
    }
}

spartanConfig::~spartanConfig()
{
    if (m_serial.IsOpen())
        m_serial.Close();
    delete[] m_imageBuffer;
    delete[] m_readBuffer;
}

// ---- Callbacks: nothing to report to without a user interface ----

void spartanConfig::ClearLog() {}
void spartanConfig::Log(const wxString&) {}
void spartanConfig::LogRunLine(const wxString& text) { Log(text); }
void spartanConfig::PhaseStarts(vetra::FlashPhase) {}
void spartanConfig::ErasePassEnds(std::int32_t) {}
void spartanConfig::SetProgress(std::int32_t) {}
void spartanConfig::SetProgressRange(std::int32_t) {}
void spartanConfig::YieldToUi() {}
void spartanConfig::OnExchange(const std::uint8_t*, std::uint8_t, const std::uint8_t*, std::uint8_t,
                               std::uint32_t)
{
}

// ---- Port ----

std::uint32_t spartanConfig::OpenPort(std::int32_t number)
{
    const std::optional<std::string> device = ComPortDevice(number);
    if (!device && !m_serial.IsOpen()) {
        m_lastError = ERROR_FILE_NOT_FOUND;
        return m_lastError;
    }
    // An open port fails with 1247 (and is closed) whatever the number names:
    // Open refuses before it looks at the device name.
    return OpenDevice(device ? device->c_str() : "");
}

std::uint32_t spartanConfig::OpenDevice(const char* path)
{
    m_lastError = m_serial.Open(path, 0, 0, false);
    if (m_lastError == 0)
        m_lastError = m_serial.Configure(19200, 8, NOPARITY, ONESTOPBIT);
    if (m_lastError == 0)
        m_lastError = m_serial.SetHandshaking(CSerial::EHandshakeOff);
    if (m_lastError == 0)
        m_lastError = m_serial.SetReadTimeoutMode(CSerial::EReadTimeoutBounded);
    if (m_lastError == 0)
        return 0;

    // Whatever failed, the port ends closed; this includes a call on a port
    // that was already open (1247).
    if (m_serial.IsOpen())
        m_serial.Close();
    return m_lastError;
}

void spartanConfig::ClosePort()
{
    if (m_serial.IsOpen())
        m_serial.Close();
}

// ---- Image file ----

#ifdef _WIN32

std::uint32_t spartanConfig::LoadFile(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();

    // An image that does not fit is refused rather than cut short; a file
    // whose size is known is refused before anything is read.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > LONGLONG(kImageBufferSize)) {
        CloseHandle(file);
        return kStatusFileTooLarge;
    }

    DWORD got = 0;
    if (!ReadFile(file, m_imageBuffer, kImageBufferSize, &got, nullptr)) {
        const DWORD rc = GetLastError();
        CloseHandle(file);
        return rc;
    }
    // A file that grew after its size was taken.
    if (got == kImageBufferSize) {
        std::uint8_t extra;
        DWORD more = 0;
        if (ReadFile(file, &extra, 1, &more, nullptr) && more > 0) {
            CloseHandle(file);
            return kStatusFileTooLarge;
        }
    }
    CloseHandle(file);
    m_imageSize = got;
    return 0;
}

#else

namespace {

std::uint32_t FileError(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

std::uint32_t spartanConfig::LoadFile(const wchar_t* path)
{
    // The file-name encoding of the environment; UTF-8 where that cannot
    // express the name (a program running in the "C" locale).
    const wxString wide(path);
    wxCharBuffer name = wide.fn_str();
    if (!name.data() || (!*name.data() && !wide.empty()))
        name = wide.utf8_str();
    if (!name.data() || !*name.data())
        return ERROR_FILE_NOT_FOUND;

    // A FIFO waits in open() for its writer, and a pipe in read() for data:
    // where a signal ends such a wait (EINTR), a stop asked for ends the load.
    const auto stopped = [this] { return m_link.stopFlag && m_link.stopFlag->load() != 0; };
    int fd = -1;
    do
        fd = ::open(name.data(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && !stopped());
    if (fd < 0)
        return errno == EINTR ? kStatusInterrupted : FileError(errno);

    // An image that does not fit is refused rather than cut short; a regular
    // file is refused before anything is read.
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        std::uint32_t rc = 0;
        if (S_ISDIR(st.st_mode))
            rc = ERROR_ACCESS_DENIED;
        else if (S_ISREG(st.st_mode) && st.st_size > off_t(kImageBufferSize))
            rc = kStatusFileTooLarge;
        if (rc) {
            ::close(fd);
            return rc;
        }
    }

    std::uint32_t got = 0;
    while (got < kImageBufferSize) {
        const ssize_t n = ::read(fd, m_imageBuffer + got, kImageBufferSize - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR && !stopped())
                continue;
            const std::uint32_t rc = errno == EINTR ? kStatusInterrupted : FileError(errno);
            ::close(fd);
            return rc;
        }
        got += static_cast<std::uint32_t>(n);
    }
    if (got == kImageBufferSize) {
        std::uint8_t extra;
        ssize_t n;
        do
            n = ::read(fd, &extra, 1);
        while (n < 0 && errno == EINTR && !stopped());
        if (n > 0) {
            ::close(fd);
            return kStatusFileTooLarge;
        }
    }
    ::close(fd);
    m_imageSize = got;
    return 0;
}

#endif
