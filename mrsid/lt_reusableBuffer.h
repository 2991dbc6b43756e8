// A byte block kept between uses that only ever grows.
#ifndef DORORODIRE_LT_REUSABLEBUFFER_H
#define DORORODIRE_LT_REUSABLEBUFFER_H

namespace DororoDire {

class LTIReusableBSQBuffer;

// Allocated and grown with realloc, freed with free. A resize that cannot allocate frees the
// block and leaves the buffer empty.
class LTReusableBuffer {
public:
    LTReusableBuffer();
    // Resized to `size` at once (a failure leaves it empty).
    explicit LTReusableBuffer(unsigned int size);
    LTReusableBuffer(LTReusableBuffer const&) = delete;
    LTReusableBuffer& operator=(LTReusableBuffer const&) = delete;
    ~LTReusableBuffer();

    // Makes the first `size` bytes usable, keeping the contents: reallocates to exactly `size`
    // when the block is smaller, else keeps it. Whether a block exists afterwards.
    bool safeResize(unsigned int size);
    void* data() const { return mData; }
    // The size asked for by the last resize.
    unsigned int size() const { return mSize; }
    // Whether the last resize reallocated.
    bool didRealloc() const { return mDidRealloc; }
    // Fills the first size() bytes.
    void memset(unsigned char value);

private:
    friend class LTIReusableBSQBuffer;
    // Frees the block and leaves the buffer as after a failed resize.
    void fail();

    unsigned int mCapacity;
    unsigned int mSize;
    void* mData;
    bool mDidRealloc;
};

} // namespace DororoDire

#endif
