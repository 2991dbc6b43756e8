#ifndef VELL_TESTS_SUPPORT_BYTESTREAM_H
#define VELL_TESTS_SUPPORT_BYTESTREAM_H

// Header-only, so that the benchmark and fuzz programs can use it without the test library.

#include "Vell/DataStreamInterface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VellTest {

// A plain read stream over bytes held by the caller, delivered through the interface one by one:
// a stream that is not a coder's own memory block. Opening or resetting it goes back to the start.
class ByteStream : public Vell::DataStreamInterface {
public:
    ByteStream(std::uint8_t const* data, std::size_t size) : mData(data), mSize(size) {}
    explicit ByteStream(std::vector<std::uint8_t> const& data) : ByteStream(data.data(), data.size()) {}

    bool read(int count, unsigned char* bytes, int& delivered) override
    {
        delivered = 0;
        while (delivered < count && mPosition < mSize)
            bytes[delivered++] = mData[mPosition++];
        return delivered == count;
    }
    bool write(int, unsigned char const*) override { return false; }
    bool open(StreamMode) override
    {
        mPosition = 0;
        return true;
    }
    bool reset() override
    {
        mPosition = 0;
        return true;
    }
    void close() override {}

private:
    std::uint8_t const* mData;
    std::size_t mSize;
    std::size_t mPosition = 0;
};

// The same bytes behind a seekable stream, counting its opens and closes. Positions before the
// start are refused (-1); after the end reads deliver nothing.
class SeekableByteStream : public Vell::SeekableDataStreamInterface {
public:
    SeekableByteStream(std::uint8_t const* data, std::size_t size) : mData(data), mSize(size) {}
    explicit SeekableByteStream(std::vector<std::uint8_t> const& data) : SeekableByteStream(data.data(), data.size()) {}

    bool read(int count, unsigned char* bytes, int& delivered) override
    {
        delivered = 0;
        if (count < 0)
            return false;
        std::size_t const left = mPosition < mSize ? mSize - mPosition : 0;
        std::size_t const n = left < std::size_t(count) ? left : std::size_t(count);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = mData[mPosition + i];
        mPosition += n;
        delivered = int(n);
        return delivered == count;
    }
    bool write(int, unsigned char const*) override { return false; }
    bool open(StreamMode) override
    {
        ++opens;
        mPosition = 0;
        return true;
    }
    bool reset() override
    {
        mPosition = 0;
        return true;
    }
    void close() override { ++closes; }
    int seek(int offset, SeekBase base) override
    {
        std::int64_t const from = base == kFromStart ? 0
                                  : base == kFromEnd ? std::int64_t(mSize)
                                                     : std::int64_t(mPosition);
        std::int64_t const to = from + offset;
        if (to < 0 || to > 0x7FFFFFFF)
            return -1;
        mPosition = std::size_t(to);
        return int(to);
    }

    int opens = 0;
    int closes = 0;

private:
    std::uint8_t const* mData;
    std::size_t mSize;
    std::size_t mPosition = 0;
};

} // namespace VellTest

#endif
