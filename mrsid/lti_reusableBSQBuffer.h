// One reusable block per band of a pixel layout, whose band pointers can be a scene buffer's
// caller planes.
#ifndef DORORODIRE_LTI_REUSABLEBSQBUFFER_H
#define DORORODIRE_LTI_REUSABLEBSQBUFFER_H

#include "mrsid/lt_reusableBuffer.h"
#include "mrsid/lti_pixel.h"

namespace DororoDire {

// Sized in samples: band b holds numSamples x its sample width bytes. The constructor throws
// LTUtilException with 8 when memory runs out.
class LTIReusableBSQBuffer {
public:
    explicit LTIReusableBSQBuffer(LTIPixel const& pixelProps);
    LTIReusableBSQBuffer(LTIReusableBSQBuffer const&) = delete;
    LTIReusableBSQBuffer& operator=(LTIReusableBSQBuffer const&) = delete;
    ~LTIReusableBSQBuffer();

    // Resizes every band, also after one fails; true when all succeeded (and for no bands). A
    // band whose bytes would pass 2^32 - 1, or that cannot be allocated, has no block afterwards
    // and a null band pointer.
    bool safeResize(unsigned int numSamples);
    // The band pointers after the last resize: the data of a scene buffer of this layout and at
    // most numSamples samples. Null before the first resize.
    void** getData() const { return mBandData; }
    void* getBandData(unsigned short band) const { return mBandData[band]; }
    // Whether the last resize reallocated any band.
    bool didRealloc() const { return mDidRealloc; }
    void memset(unsigned char value);

private:
    LTReusableBuffer* mBands;
    LTIPixel* mPixelProps;
    unsigned short mNumBands;
    void** mBandData;
    bool mDidRealloc;
};

} // namespace DororoDire

#endif
