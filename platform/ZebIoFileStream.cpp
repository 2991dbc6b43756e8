// Byte streams of the platform: the file stream and the memory stream.
#include "platform/ZebIoFileStream.h"

#include "platform/ZebException.h"
#include "platform/ZebUtf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Two byte streams, one over a stdio FILE and one over a string in memory. Opening a file checks
// mode and path before fopen runs, and failures become thrown messages whose reason text comes
// from systemText. Read and Write of the file stream take their handle from openFile, so using
// them after Close raises an error instead of handing stdio a null FILE.
ZebStringP systemText(int error)
{
    char buffer[256];
    // The returned pointer is used, not buffer: this form of strerror_r may return a fixed text
    // and leave buffer unfilled.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return ZebStringP(ZebUtf8ToWide(text, std::strlen(text)));
}

// Accepts one of r, w or a, then at most one '+' and one 'b' in either order: "r+b" and "rb+"
// pass, "r++" and "bw" do not.
bool validMode(const std::string& mode)
{
    if (mode.empty() || mode.size() > 3 || std::strchr("rwa", mode[0]) == nullptr)
        return false;
    bool plus = false;
    bool binary = false;
    for (std::size_t i = 1; i < mode.size(); ++i) {
        bool& seen = mode[i] == '+' ? plus : binary;
        if ((mode[i] != '+' && mode[i] != 'b') || seen)
            return false;
        seen = true;
    }
    return true;
}

} // namespace

ZebIoStream::~ZebIoStream() = default;

ZebIoFileStream::ZebIoFileStream(const ZebStringP& path, std::FILE* file) : m_path(path), m_file(file) {}

ZebIoFileStream::~ZebIoFileStream()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

ZebIoFileStream* ZebIoFileStream::Create(const ZebStringP& path, const ZebStringP& mode)
{
    std::string narrowMode = mode.GetNarrow();
    if (!validMode(narrowMode))
        ZebException::ThrowInvalidInput(L"ZebIoFileStream::Create", L"mode");
    std::string narrowPath = path.GetNarrow();
    // An embedded null would end the C string early, and fopen would open a shorter path than the
    // one given.
    if (narrowPath.empty() || narrowPath.find('\0') != std::string::npos)
        ZebException::ThrowInvalidInput(L"ZebIoFileStream::Create", L"path");
    // The added "e" asks glibc for close-on-exec. It is appended after the check because validMode
    // refuses it.
    std::FILE* file = std::fopen(narrowPath.c_str(), (narrowMode + "e").c_str());
    if (file == nullptr) {
        // Saved at once, since building the message may change errno.
        int error = errno;
        throw ZebException::Create(
            ZebException::NLSGetMessage(443, L"ZEB_18_FILEOPENFAILURE", path, systemText(error)));
    }
    return new ZebIoFileStream(path, file);
}

void ZebIoFileStream::fail(const wchar_t* operation, int error) const
{
    throw ZebException::Create(
        ZebException::NLSGetMessage(520, L"ZEB_95_FILE_IO_ERROR", m_path, operation, systemText(error)));
}

std::FILE* ZebIoFileStream::openFile(const wchar_t* operation)
{
    if (m_file == nullptr)
        fail(operation, EBADF);
    return m_file;
}

std::size_t ZebIoFileStream::Read(void* buffer, std::size_t count)
{
    std::FILE* file = openFile(L"read");
    errno = 0;
    std::size_t got = std::fread(buffer, 1, count, file);
    // A short count alone may just be the end of the file; only the error flag makes it a failure.
    if (got < count && std::ferror(file))
        fail(L"read", errno != 0 ? errno : EIO);
    return got;
}

void ZebIoFileStream::Write(const void* data, std::size_t count)
{
    std::FILE* file = openFile(L"write");
    errno = 0;
    if (std::fwrite(data, 1, count, file) != count)
        fail(L"write", errno != 0 ? errno : EIO);
}

void ZebIoFileStream::Close()
{
    if (m_file == nullptr)
        return;
    std::FILE* file = m_file;
    // Cleared before fclose, which gives up the FILE even when it fails. The destructor then
    // cannot close it twice, and a second Close returns quietly.
    m_file = nullptr;
    errno = 0;
    // Buffered bytes may reach the file only here, so a failed write can first show up in Close.
    // The destructor ignores this result.
    if (std::fclose(file) != 0)
        fail(L"close", errno != 0 ? errno : EIO);
}

ZebIoMemoryStream* ZebIoMemoryStream::Create() { return new ZebIoMemoryStream(); }

ZebIoMemoryStream* ZebIoMemoryStream::Create(const void* bytes, std::size_t count)
{
    ZebIoMemoryStream* stream = new ZebIoMemoryStream();
    stream->Write(bytes, count);
    return stream;
}

ZebIoMemoryStream::~ZebIoMemoryStream() = default;

std::size_t ZebIoMemoryStream::Read(void* buffer, std::size_t count)
{
    // Cannot wrap below zero: m_bytes only grows and m_readPos stops at its size. With 10 bytes, 8
    // of them read, a request for 5 gives 2.
    std::size_t n = std::min(count, m_bytes.size() - m_readPos);
    if (n > 0)
        std::memcpy(buffer, m_bytes.data() + m_readPos, n);
    m_readPos += n;
    return n;
}

void ZebIoMemoryStream::Write(const void* data, std::size_t count)
{
    if (count > 0)
        m_bytes.append(static_cast<const char*>(data), count);
}
