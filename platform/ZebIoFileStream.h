// Byte streams of the platform: the stream interface, the file stream and the memory stream.
#ifndef ZEB_PLATFORM_ZEBIOFILESTREAM_H
#define ZEB_PLATFORM_ZEBIOFILESTREAM_H

#include "platform/ZebDisposable.h"
#include "platform/ZebStringP.h"

#include <cstddef>
#include <cstdio>
#include <string>

// A stream of bytes. Failures raise platform exceptions; a stream is never left half-reported.
class ZebIoStream : public ZebDisposable {
public:
    // Reads up to count bytes; fewer only at the end of the stream, 0 there.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all count bytes.
    virtual void Write(const void* data, std::size_t count) = 0;
    // Ends the stream; raises when written bytes could not be stored.
    virtual void Close() = 0;

protected:
    ZebIoStream() = default;
    ~ZebIoStream() override;
};

// A file opened with a stdio mode ("r", "w", "a", each optionally with "+" and "b").
// Opening failures raise message 443 (the path and the system's reason), read and write
// failures message 520 (the path, the operation and the system's reason), a bad mode message 12.
class ZebIoFileStream : public ZebIoStream {
public:
    static ZebIoFileStream* Create(const ZebStringP& path, const ZebStringP& mode);

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* data, std::size_t count) override;
    void Close() override;
    const ZebStringP& GetPath() const { return m_path; }

private:
    ZebIoFileStream(const ZebStringP& path, std::FILE* file);
    ~ZebIoFileStream() override;
    [[noreturn]] void fail(const wchar_t* operation, int error) const;
    std::FILE* openFile(const wchar_t* operation);

    ZebStringP m_path;
    std::FILE* m_file;
};

// Bytes in memory: what is written is appended, reads take the bytes not read yet.
class ZebIoMemoryStream : public ZebIoStream {
public:
    static ZebIoMemoryStream* Create();
    static ZebIoMemoryStream* Create(const void* bytes, std::size_t count);

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* data, std::size_t count) override;
    void Close() override {}
    const std::string& GetBytes() const { return m_bytes; }

private:
    ZebIoMemoryStream() = default;
    ~ZebIoMemoryStream() override;

    std::string m_bytes;
    std::size_t m_readPos = 0;
};

#endif
