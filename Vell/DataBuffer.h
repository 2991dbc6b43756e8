#ifndef VELL_DATABUFFER_H
#define VELL_DATABUFFER_H

#include <cstdint>

namespace Vell {

// A sized byte block from the imaging session's allocator; rows and tiles travel in them.
// A buffer of 0 or fewer bytes holds no block and has size 0.
class DataBuffer {
public:
    DataBuffer();
    // Takes n bytes from the session (contents undefined). Throws std::bad_alloc when the
    // allocator has no memory, and VELLException* when there is no session.
    explicit DataBuffer(int n);
    DataBuffer(DataBuffer const& other);
    virtual ~DataBuffer();

    virtual int numBytes() const;
    virtual unsigned char* dataPtr();
    virtual unsigned char const* dataPtr() const;
    // Gives the old block back and takes a new one of n bytes; keeps none of the old bytes.
    virtual void setSize(int n);
    virtual DataBuffer& operator=(DataBuffer const& other);

private:
    void release();
    // Takes a block of n > 0 bytes; on failure the buffer stays empty and bad_alloc is thrown.
    void acquire(int n);

    std::int32_t mSize;
    unsigned char* mBlock;
};

} // namespace Vell

#endif
