// The strip decoder of generation-2 MrSID images: subband trees strip by strip, and the stored
// Y, I, Q (and K) samples converted into scene buffers.
#ifndef DORORODIRE_MG2_DECODER_H
#define DORORODIRE_MG2_DECODER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_subband.h"

#include <memory>

namespace DororoDire {

class MG2DBInfo;

// Decodes one scene at a time from top to bottom: begin, decodeStrip for each strip in order,
// end. Each strip's tree is built while the previous strip is decoded, and the coefficients the
// two share are kept, so every record is decoded once across strips. Failures of the layers
// below come back as statuses: those they carry, 8 when memory runs out, 8114 for anything
// else. After a failed strip the trees stay until end or the next begin.
//
// The database pointer is the caller's (the reader's) and must hold a database while decoding;
// a decoder serves one thread at a time.
class MG2Decoder {
public:
    MG2Decoder(MG2DBInfo*& db, LTIInterruptDelegate* interrupt);
    MG2Decoder(MG2Decoder const&) = delete;
    MG2Decoder& operator=(MG2Decoder const&) = delete;
    virtual ~MG2Decoder();

    LT_STATUS initialize();
    // `scene` in stored coordinates at `scale`; ends a decode that was not ended. 2 for a strip
    // height of 0 or no database.
    LT_STATUS begin(LTIGeomRect<int, true> const& scene, signed char scale, unsigned int stripHeight);
    // The next strip into the buffer's window (at most the window's size is written). Past the
    // last strip nothing is written and 0 is returned; a failed strip is not counted.
    LT_STATUS decodeStrip(LTISceneBuffer& buffer);
    LT_STATUS end();

    // Strip k of the clipped scene; empty past the last.
    LTIGeomRect<int, true> getStripRect(unsigned int k) const;
    void calcSceneRect();
    LT_STATUS decodeStripX(LTIGeomRect<int, true> const& rect, LTISceneBuffer& buffer);
    // columns x rows samples of each plane (Y, I, Q, K, rows `columns` apart) into the buffer's
    // window as its sample type (unsigned 8 or 16 bits, or float) wants, each value v as
    // v + 0.5 clamped to 0 ... the type's top and truncated. One band is gray, three RGB from
    // YIQ, four CMYK from YIQ and K (integer types only); anything else writes nothing.
    static LT_STATUS extractFromYIQFloats(LTISceneBuffer& buffer, unsigned int columns, unsigned int rows,
                                          float const* const* planes);

    unsigned int getNumStrips() const { return mNumStrips; }
    unsigned int getStripIndex() const { return mStripIndex; }
    LTIGeomRect<int, true> const& getClippedScene() const { return mClippedScene; }

private:
    void dropTrees();
    void decodeStripBody(LTIGeomRect<int, true> const& rect, LTISceneBuffer& buffer);

    unsigned int mStripIndex;
    unsigned int mNumStrips;
    unsigned int mStripHeight;
    LTIInterruptDelegate* mInterrupt;
    signed char mScale;
    LTIGeomRect<int, true> mScene;
    MG2RestartList mRestartList;
    std::unique_ptr<MG2Subband> mCurrent;
    std::unique_ptr<MG2Subband> mNext;
    std::unique_ptr<MG2Subband> mOverlap;
    LTIGeomRect<int, true> mClippedScene;
    MG2DBInfo*& mDB;
    bool mDecoding;
};

} // namespace DororoDire

#endif
