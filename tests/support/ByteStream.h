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

} // namespace VellTest

#endif
