// One reusable block per band of a pixel layout.
#include "mrsid/lti_reusableBSQBuffer.h"

#include "mrsid/lt_utilException.h"

#include <new>

namespace DororoDire {

// Keeps one growable block for each band of a copied pixel layout, plus an array of their
// addresses. safeResize turns a sample count into bytes per band, resizes the blocks and refreshes
// the addresses, so pointers taken earlier must be fetched again after it.
LTIReusableBSQBuffer::LTIReusableBSQBuffer(LTIPixel const& pixelProps)
    : mBands(nullptr), mPixelProps(nullptr), mNumBands(pixelProps.getNumBands()), mBandData(nullptr),
      mDidRealloc(false)
{
    mPixelProps = new (std::nothrow) LTIPixel(pixelProps);
    mBands = new (std::nothrow) LTReusableBuffer[mNumBands];
    mBandData = new (std::nothrow) void*[mNumBands]();
    // The destructor does not run when a constructor throws, so whatever was allocated is freed
    // here.
    if (mPixelProps == nullptr || mBands == nullptr || mBandData == nullptr) {
        delete mPixelProps;
        delete[] mBands;
        delete[] mBandData;
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

LTIReusableBSQBuffer::~LTIReusableBSQBuffer()
{
    delete mPixelProps;
    delete[] mBands;
    delete[] mBandData;
}

bool LTIReusableBSQBuffer::safeResize(unsigned int numSamples)
{
    mDidRealloc = false;
    bool ok = true;
    for (unsigned short b = 0; b < mNumBands; ++b) {
        // Multiplied in 64 bits so that the limit test below sees the true size; the block itself
        // takes an unsigned int.
        unsigned long long const bytes =
            static_cast<unsigned long long>(numSamples) * mPixelProps->getSample(b).getNumBytes();
        bool resized = false;
        if (bytes <= 0xFFFFFFFFull) {
            resized = mBands[b].safeResize(static_cast<unsigned int>(bytes));
        } else {
            mBands[b].fail();
            mBands[b].mDidRealloc = false;
        }
        ok = ok && resized;
        mDidRealloc = mDidRealloc || mBands[b].didRealloc();
        // Rewritten on each resize because a block may have moved.
        mBandData[b] = resized ? mBands[b].data() : nullptr;
    }
    return ok;
}

void LTIReusableBSQBuffer::memset(unsigned char value)
{
    for (unsigned short b = 0; b < mNumBands; ++b)
        mBands[b].memset(value);
}

} // namespace DororoDire
