// The inverse lifting of an MG3 image as a line pipeline: one segment per synthesis level, each
// holding a few rows, pulled two output rows at a time from the top of a region downwards.
#ifndef DORORODIRE_MG3PIPE_H
#define DORORODIRE_MG3PIPE_H

#include "mrsid/MG3LineSource.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"

#include <memory>
#include <vector>

namespace DororoDire {

class PipeSeg;

// Level k (0 the coarsest) synthesises its output from its low-pass input (the coarser level's
// output, or subband 0, plus its LL subband 4k+1) and the subbands 4k+2 (HL), 4k+3 (LH), 4k+4
// (HH): columns first, then rows, each a 5/3 integer lifting with symmetric extension at the true
// edges of the level. Sums wrap in 32 bits, so hostile coefficients cannot overflow.
class Pipe {
public:
    // One axis of one level, finest level first. Positions first..last are the samples the
    // level's lifting runs over: both odd (high-pass), first -1 when the left edge is reflected,
    // last n or n + 1 when the right edge is (rightCount 1 or 2).
    struct supLvl {
        int first;
        int regionFirst;
        int regionLast;
        int rightCount;
        int last;
        int size;
        bool leftReflect;
    };

    // A pipe of `levels` segments for `region` (inclusive, at the output resolution) of an output
    // of width x height; `levelOffset` image levels are not synthesised, so the output is completed
    // by adding the LL subband 4 * levels + 1. Null when levels is 0, a side is 2 or less, bands is
    // 0, the region is not inside the output or memory runs out.
    static Pipe* create(unsigned char levels, int height, int width, unsigned short bands,
                        LTIGeomRect<int, true> const& region, signed char levelOffset);
    // The pipe without levels: the output is subband 0, plus subband 1 when the image has levels
    // (levelOffset > 0). Same conditions as above but for the levels.
    static Pipe* create(int height, int width, signed char levelOffset, unsigned short bands,
                        LTIGeomRect<int, true> const& region);

    // One record per level, finest first, for samples first..last of `size`.
    static void getSupport(int first, int last, int size, unsigned char levels, supLvl* out);

    ~Pipe();
    Pipe(Pipe const&) = delete;
    Pipe& operator=(Pipe const&) = delete;

    // The next `rows` rows of the region (1 or more, continuing where the last call stopped) into
    // out[band] + r * stride, region columns only. 2009 when they run past the region; any status
    // of the source is returned and leaves the pipe unusable.
    LT_STATUS fillPipe(int rows, int** out, int stride, MG3LineSource const& source);

    // Clears every segment's rows and starts again at the region's first row.
    void zero();

    unsigned char getNumLevels() const { return m_levels; }
    int getHeight() const { return m_height; }
    int getWidth() const { return m_width; }

private:
    Pipe(unsigned char levels, int height, int width, unsigned short bands, LTIGeomRect<int, true> const& region,
         signed char levelOffset);
    bool build();
    // Adds row `row` of the LL subband of the next finer level to the output rows.
    LT_STATUS AddInOverflow(int row, int** out, int stride, MG3LineSource const& source) const;
    LT_STATUS zeroLevelRow(int row, int** out, int stride, MG3LineSource const& source) const;

    unsigned char m_levels;
    signed char m_levelOffset;
    unsigned short m_bands;
    int m_height;
    int m_width;
    LTIGeomRect<int, true> m_region;
    std::vector<supLvl> m_columns;
    std::vector<supLvl> m_rows;
    std::vector<std::unique_ptr<PipeSeg>> m_segments; // coarsest first
    int m_nextRow;
    LT_STATUS m_failed;
};

// One synthesis level: the rows of the current step (even row E and odd row O), the next even row
// and two vertically high lines per band, each stored as its low-pass positions followed by its
// high-pass positions so every lifting loop runs over contiguous words.
class PipeSeg {
public:
    static PipeSeg* create(int level, unsigned short bands, Pipe::supLvl const& columns, Pipe::supLvl const& rows,
                           PipeSeg* coarser);
    ~PipeSeg();
    PipeSeg(PipeSeg const&) = delete;
    PipeSeg& operator=(PipeSeg const&) = delete;

    // Makes output row j (region columns) available; rows are asked for in increasing order.
    LT_STATUS ensureRow(int j, MG3LineSource const& source);
    int const* outputRow(unsigned short band, int j) const { return m_out[band * 2 + (j & 1)]; }

    void zero();

private:
    PipeSeg(int level, unsigned short bands, Pipe::supLvl const& columns, Pipe::supLvl const& rows,
            PipeSeg* coarser);
    bool allocate();

    LT_STATUS StartPipeSeg(MG3LineSource const& source);
    LT_STATUS PushPullXform(MG3LineSource const& source);
    // The low-pass line j: coarser output (or subband 0) plus LL, with HL on the high positions.
    LT_STATUS FillLowLine(int j, int** dst, MG3LineSource const& source);
    // The vertically high line j (LH, HH), mirrored at the level's top and bottom.
    LT_STATUS FillHighLine(int j, int** dst, MG3LineSource const& source);
    void Vertical_Boundaries(int* row) const;
    void Horizontal_Transform(int* row) const;
    void SendtoImageBuffer(int const* row, int* out) const;

    unsigned short m_bands;
    Pipe::supLvl m_cols;
    Pipe::supLvl m_rowsSup;
    PipeSeg* m_coarser;
    unsigned char m_ll; // index of the level's LL subband (4k + 1)

    int m_lowCount;   // low-pass positions in a row
    int m_highCount;  // high-pass positions in a row
    int m_lowReal;    // low-pass positions inside the level
    int m_highFirst;  // first and last high-pass position inside the level
    int m_highLast;
    int m_rowWords;   // m_lowCount + m_highCount
    int m_outWidth;   // region columns of the output

    std::unique_ptr<int[]> m_store;
    std::vector<int*> m_even;     // E[i]: per band
    std::vector<int*> m_evenNext; // E[i + 1]
    std::vector<int*> m_high;     // H[i]
    std::vector<int*> m_highNext; // H[i + 1]
    std::vector<int*> m_odd;      // O[i]
    std::vector<int*> m_out;      // two output rows per band (even, odd)
    std::vector<int*> m_lines;    // scratch pointers into the source

    bool m_started;
    int m_nextPair;     // the pair the next step yields
    int m_lastProduced; // last output row made
};

} // namespace DororoDire

#endif
