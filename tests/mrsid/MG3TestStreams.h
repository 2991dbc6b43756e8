// Memory streams for the MrSID tests: one over given bytes, its contents, a wrapper that fails
// writes past a limit or counts what is read, and a delegate that writes fixed bytes.
#ifndef VELL_TESTS_MRSID_MG3TESTSTREAMS_H
#define VELL_TESTS_MRSID_MG3TESTSTREAMS_H

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_db.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace MrSidTest {

using Bytes = std::vector<unsigned char>;

// An open memory stream holding the bytes, positioned at 0.
inline std::unique_ptr<DororoDire::LTIODynamicMemStream> memoryStream(Bytes const& bytes = {})
{
    auto stream = std::make_unique<DororoDire::LTIODynamicMemStream>();
    EXPECT_EQ(stream->initialize(4096, 1.6f), 0u);
    EXPECT_EQ(stream->open(), 0u);
    if (!bytes.empty()) {
        EXPECT_EQ(stream->write(bytes.data(), static_cast<unsigned>(bytes.size())), bytes.size());
    }
    EXPECT_EQ(stream->seek(0, DororoDire::LTIO_SEEK_DIR_BEG), 0u);
    return stream;
}

inline Bytes streamContents(DororoDire::LTIOStreamInf& stream)
{
    long long const saved = stream.tell();
    long long const end = DororoDire::LTIOStreamUtils::getEndPos(stream);
    Bytes bytes(static_cast<std::size_t>(end > 0 ? end : 0));
    stream.seek(0, DororoDire::LTIO_SEEK_DIR_BEG);
    if (end > 0) {
        EXPECT_EQ(stream.read(bytes.data(), static_cast<unsigned>(end)), static_cast<unsigned>(end));
    }
    stream.seek(saved, DororoDire::LTIO_SEEK_DIR_BEG);
    return bytes;
}

// Passes everything to another stream, but writes stop after `limit` bytes in all, and reads
// and seeks are counted. Past `callLimit` reads and seeks in all, reads deliver nothing and seeks
// fail, so that a loop over the stream that would never end does.
class WrappedStream : public DororoDire::LTIOStreamInf {
public:
    explicit WrappedStream(DororoDire::LTIOStreamInf& inner, unsigned long long limit = ~0ull,
                           unsigned long long callLimit = ~0ull)
        : mInner(inner), mLimit(limit), mCallLimit(callLimit)
    {
    }
    bool isEOF() override { return mInner.isEOF(); }
    bool isOpen() override { return mInner.isOpen(); }
    DororoDire::LT_STATUS open() override { return mInner.open(); }
    DororoDire::LT_STATUS close() override { return mInner.close(); }
    unsigned int read(unsigned char* buffer, unsigned int count) override
    {
        if (++reads + seeks > mCallLimit)
            return 0;
        unsigned int const n = mInner.read(buffer, count);
        bytesRead += n;
        return n;
    }
    unsigned int write(unsigned char const* buffer, unsigned int count) override
    {
        unsigned long long const room = mWritten < mLimit ? mLimit - mWritten : 0;
        unsigned int const n = mInner.write(buffer, count < room ? count : static_cast<unsigned int>(room));
        mWritten += n;
        return n;
    }
    DororoDire::LT_STATUS seek(long long offset, DororoDire::LTIOSeekDir dir) override
    {
        if (reads + ++seeks > mCallLimit)
            return DororoDire::LT_STS_Failure;
        return mInner.seek(offset, dir);
    }
    long long tell() override { return mInner.tell(); }
    DororoDire::LTIOStreamInf* duplicate() override { return nullptr; }
    DororoDire::LT_STATUS getLastError() override { return 0; }
    char const* getID() override { return "wrapped"; }

    unsigned long long bytesRead = 0;
    unsigned long long reads = 0;
    unsigned long long seeks = 0;

private:
    DororoDire::LTIOStreamInf& mInner;
    unsigned long long mLimit;
    unsigned long long mCallLimit;
    unsigned long long mWritten = 0;
};

// Writes fixed bytes as a packet's data.
class BytesDelegate : public DororoDire::DBIndirectStreamDelegate {
public:
    explicit BytesDelegate(Bytes bytes) : mBytes(std::move(bytes)) {}
    DororoDire::LT_STATUS invoke(DororoDire::LTIOStreamInf& stream) override
    {
        unsigned const n = static_cast<unsigned>(mBytes.size());
        return n == 0 || stream.write(mBytes.data(), n) == n ? DororoDire::LT_STS_Success
                                                             : DororoDire::LT_STS_MG3_ShortWrite;
    }

private:
    Bytes mBytes;
};

} // namespace MrSidTest

#endif
