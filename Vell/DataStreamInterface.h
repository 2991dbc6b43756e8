#ifndef VELL_DATASTREAMINTERFACE_H
#define VELL_DATASTREAMINTERFACE_H

#include <cstdint>

namespace Vell {

// A byte stream a codec reads an image from or writes one to. The library never owns one.
class DataStreamInterface {
public:
    enum StreamMode : std::int32_t {
        kNotOpen = 0,
        kRead = 1,
        kWrite = 2
    };

    virtual ~DataStreamInterface() = default;

    // True only when all `bytes` were delivered; `delivered` gets the count (-1 when refused).
    virtual bool read(int bytes, unsigned char* buffer, int& delivered) = 0;
    virtual bool write(int bytes, unsigned char const* buffer) = 0;
    virtual bool open(StreamMode mode) = 0;
    virtual bool reset() = 0;
    virtual void close() = 0;
};

class SeekableDataStreamInterface : public DataStreamInterface {
public:
    enum SeekBase : std::int32_t {
        kFromStart = 0,
        kFromEnd = 1,
        kFromCurrent = 2
    };

    // Moves the position and returns it as a count from the start of the stream.
    virtual int seek(int offset, SeekBase base) = 0;
};

} // namespace Vell

#endif
