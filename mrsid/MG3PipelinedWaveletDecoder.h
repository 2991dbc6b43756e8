// Strips of an MG3 image region, top to bottom: rows pulled in pairs from the lifting pipe,
// clamped to the sample range and stored pixel-interleaved in the output sample type.
#ifndef DORORODIRE_MG3PIPELINEDWAVELETDECODER_H
#define DORORODIRE_MG3PIPELINEDWAVELETDECODER_H

#include "mrsid/MG3LineSource.h"
#include "mrsid/MG3Pipe.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg3_types.h"

#include <memory>

namespace DororoDire {

// The calling order: create, setPostProcParms, begin, setStripHeight, doStripHeightPrep, then
// decodeStrip for consecutive strips (it cannot go back up), end.
class PipelinedWaveletDecoder {
public:
    // Output sample types it writes.
    enum : unsigned int { kUint8 = 5, kSint8 = 6, kUint16 = 7, kSint16 = 8 };

    // A decoder for `rect` (at the decode resolution) of an output of width x height, synthesising
    // `levels` levels above `levelOffset` unsynthesised ones. Null when the pipe cannot be built.
    static PipelinedWaveletDecoder* create(LTIGeomRect<int, true> const& rect, unsigned char levels, int height,
                                           int width, unsigned short bands, signed char levelOffset,
                                           MG3LineSource const& source);
    ~PipelinedWaveletDecoder();
    PipelinedWaveletDecoder(PipelinedWaveletDecoder const&) = delete;
    PipelinedWaveletDecoder& operator=(PipelinedWaveletDecoder const&) = delete;

    // Values below min come out as min, above max as max (and never beyond the type's own range).
    void setPostProcParms(int min, int max, MG3DataType type);
    LT_STATUS begin();
    void setStripHeight(int rows) { m_stripHeight = rows; }
    int getStripHeight() const { return m_stripHeight; }
    // Allocates the strip buffer and decodes the first one or two rows (so that every later fill
    // starts on an even row). 2012, 2014 for an output type it cannot write, or the pipe's status.
    LT_STATUS doStripHeightPrep();
    // The rows y0..y1 of `rect` (the rows after the previous strip, at most a strip high, the
    // decoder's columns); `out` gets the buffer, the strip's first row at its start. 2009 for any
    // other rectangle.
    LT_STATUS decodeStrip(LTIGeomRect<int, true> const& rect, char*& out);
    LT_STATUS end();

    // Bytes per strip row.
    std::size_t rowBytes() const;

private:
    PipelinedWaveletDecoder(LTIGeomRect<int, true> const& rect, unsigned short bands, MG3LineSource const& source);
    // One pipe fill for rows first..last into the buffer at row `at`.
    LT_STATUS decodeALittleStrip(int first, int last, int at);
    template <typename T>
    void copyBuffer(int rows, int at);

    MG3LineSource const& m_source;
    int m_clampMin;
    int m_clampMax;
    int m_stripHeight;
    MG3DataType m_type;
    LTIGeomRect<int, true> m_rect;
    std::unique_ptr<Pipe> m_pipe;
    std::unique_ptr<int[]> m_rows; // two rows of rectangle width per band
    std::unique_ptr<int*[]> m_rowPointers;
    unsigned short m_bands;
    int m_rowsPerFill;
    int m_bufferRows;
    std::unique_ptr<char[]> m_buffer;
    int m_firstRowHeld;
    int m_lastRowDecoded;
    std::size_t m_stripBytes;
    std::size_t m_extraBytes;
};

} // namespace DororoDire

#endif
