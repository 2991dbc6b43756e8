// The coefficient source of the MG3 lifting pipe: subband lines from decoded subblocks, one
// subblock row per subband kept in a strip cache with the inverse colour transform applied.
#ifndef DORORODIRE_MG3DECODEBASE_H
#define DORORODIRE_MG3DECODEBASE_H

#include "mrsid/MG3ColorTransformSupport.h"
#include "mrsid/MG3LineSource.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geometry.h"

#include <cstddef>
#include <memory>

namespace DororoDire {

class DecodeBase;
class MG3ImageInfo;
class MG3PlaneStoreClient;

// When set, every subblock the coefficient source decodes is printed to standard output as
// "s:%d b:%d\n" (subband, subblock index).
extern bool g_listAccessedSubblocks;

// Per subband, the decoded coefficients of the subblock row the pipe is reading, for the columns
// it reads; refilled when the pipe moves into the next subblock row. Where none of those subblocks
// has a plane, the buffer holds one row of zeros that stands for every row: a region without
// detail costs what is read of it, however tall its subblocks.
class StripCache {
public:
    struct Buffer {
        unsigned short bands;
        int x0;
        int x1;
        int y0;
        int y1;
        std::size_t capacity; // words per band
        std::unique_ptr<int[]> data; // band b at b * capacity, rows (x1 - x0 + 1) words apart
        bool blank = false;          // one row of zeros for all
    };

    // Null when memory runs out. The colour state runs the inverse of the image's transform.
    static StripCache* create(MG3ImageInfo const& info);
    ~StripCache();
    StripCache(StripCache const&) = delete;
    StripCache& operator=(StripCache const&) = delete;

    // The buffer of `subband` holding `row` for columns x0..x1, decoded when it does not yet.
    LT_STATUS prepareBuffer(Buffer*& buffer, DecodeBase const* source, unsigned char subband, unsigned int row,
                            unsigned int x0, unsigned int x1);
    // rows[b] points at `row`, columns x0..x1, of band b in the cache.
    LT_STATUS fill_line(int** rows, DecodeBase const* source, unsigned char subband, unsigned int row,
                        unsigned int x0, unsigned int x1);
    // The same values copied into rows[b], `step` words apart.
    LT_STATUS copy_line(int** rows, int step, DecodeBase const* source, unsigned char subband, unsigned int row,
                        unsigned int x0, unsigned int x1);

private:
    StripCache(MG3ImageInfo const& info);

    std::unique_ptr<MG3ColorTransformStuff> m_color;
    MG3ImageInfo const& m_info;
    unsigned short m_subblockSize;
    unsigned int m_numSubbands;
    unsigned short m_numBands;
    std::unique_ptr<std::unique_ptr<Buffer>[]> m_buffers;
};

// Decodes rectangles of subbands from the planes the plane store client hands out. The source is
// used by one decode at a time; its cache lives until invalidateStripCache.
class DecodeBase : public MG3LineSource {
public:
    typedef LTIGeomRect<int, true> Rect;

    DecodeBase(MG3ImageInfo const& info, MG3PlaneStoreClient& client, LTIInterruptDelegate* interrupt);
    ~DecodeBase() override;
    DecodeBase(DecodeBase const&) = delete;
    DecodeBase& operator=(DecodeBase const&) = delete;

    unsigned short get_subblock_size() const;
    MG3ImageInfo const& getImageInfo() const { return m_info; }

    // 0 without touching rows for a subband past the last; 2009 for a line outside the subband;
    // 2005 for a colour transform the cache cannot undo; 2012; the plane store's or the
    // interrupt's status.
    LT_STATUS get_line(int** rows, int count, int step, unsigned char subband, unsigned int row, unsigned int x0,
                       unsigned int x1) const override;
    LT_STATUS copy_line(int** rows, int count, int step, unsigned char subband, unsigned int row, unsigned int x0,
                        unsigned int x1) const;
    // Rows y0..y1, columns x0..x1 of a subband into values[b] at (xOffset, yOffset), rows
    // `stride` words apart.
    LT_STATUS getSubbandScene(int** values, int x0, int y0, int x1, int y1, unsigned char subband, int stride,
                              int xOffset, int yOffset) const;
    // Whether some subblock that `rect` of the subband touches has a plane (or its look-up fails).
    bool hasData(unsigned char subband, Rect const& rect) const;

    // Decodes `rect` of `subband` into rows[b] (rows the rectangle's width apart).
    LT_STATUS input_coef(int* const* rows, unsigned char subband, Rect const& rect) const;
    LT_STATUS input_coef_subband(unsigned char subband, int* const* rows, int stride, Rect const& rect) const;
    // One subblock's part of `rect`: zeros when it has no plane, else its planes decoded.
    LT_STATUS extract_coef(unsigned char subband, unsigned int subblock, int* const* rows, Rect const& rect,
                           int stride) const;

    void invalidateStripCache();

private:
    LT_STATUS ensureCache() const;
    LT_STATUS checkInterrupt() const;

    mutable std::unique_ptr<StripCache> m_cache;
    MG3ImageInfo const& m_info;
    LTIInterruptDelegate* m_interrupt;
    MG3PlaneStoreClient& m_client;
};

} // namespace DororoDire

#endif
