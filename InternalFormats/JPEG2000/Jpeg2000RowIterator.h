// The rows of a JPEG 2000 frame, decoded a strip at a time by the iterator's own decoder.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000ROWITERATOR_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000ROWITERATOR_H

#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/ViewRowIterator.h"

#include <cstdint>
#include <memory>
#include <vector>

struct opj_image;

// A window at a reduced size is decoded at the largest resolution reduction that is not below
// the output size and whose pixel step is not beyond the caller's, then sampled to the nearest
// pixel; a window asked at its own size on either axis is not reduced. Decoding goes a strip at
// a time: the output rows that fall in one tile row of the window (in bands, where a tile row
// would take too much memory), decoded tile by tile and brought to 8 bits: wider and signed
// samples shifted, narrower ones stretched, sub-sampled components replicated and sYCC made RGB.
// A pixel takes the sample at or before it on its component's grid, as opj_decompress -upsample
// lays components out, also where that sample lies in the tile before: areas are decoded from
// there. Before a component's first sample (an image starting between samples) it takes that
// sample, where opj_decompress pads with zeros: an area holding none of a component's samples,
// which OpenJPEG refuses, reaches on to it. One decoder serves the whole read, decoding areas of
// a single tile or whole tiles one after another; files whose JP2 boxes rewrite the components,
// tiles too large to decode whole, tiles whose edges fall between the samples of a sub-sampled
// component at the read's reduction or whose first holds none of them, windows holding less than
// half of the tiles they meet, and the rest of a read whose whole tiles stop decoding
// (tile-parts interleaved), take a fresh decoder for each area.
// The iterator reads through the frame's descriptor (`input`, shared with the other iterators:
// reads go by offset). The file is compared with its identity at opening before a strip's reads
// and again after them, before any of the strip's rows is delivered: a file changed by then, also
// one whose new bytes did not decode, throws FormatCodecException type 8 saying that the file
// (named) has changed. A header that gives another layout and a strip that does not decode throw
// type 8 too; a buffer smaller than rowBytes() type 6.
class Jpeg2000RowIteratorUC : public InternalFormats::ViewRowIterator {
public:
    ~Jpeg2000RowIteratorUC() override;

    void beginReadingRows() override;

protected:
    Jpeg2000RowIteratorUC(std::shared_ptr<Jpeg2000::InputFile const> input, Jpeg2000::Layout const& layout,
                          int bitsUsedPerPixel);

    // The current row: one byte per column (gray) or three (R, G, B).
    unsigned char const* currentPixels(char const* operation);

private:
    enum Strategy {
        kAreasOfOneTile,  // one decoder, one area of the single tile after another
        kWholeTiles,      // one decoder, one whole tile after another
        kFreshAreas       // a decoder for each area
    };

    void planStrips();
    void planAreaBands();
    // Decodes the strip holding the output row; its rows become current only once the file, read
    // after the check before it, proves still the one opened.
    void loadStripOf(int outputRow);
    // False when a whole tile did not decode; an area that does not decode throws.
    bool loadStrip(int outputRow);
    // The reused decoder, or a fresh one for an area of `areaSamples` reference-grid samples.
    Jpeg2000::Decoder& decoder(std::unique_ptr<Jpeg2000::Decoder>& fresh, std::uint64_t areaSamples);
    bool decodeInto(std::uint64_t tile, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                    int firstRow, int endRow, int firstColumn, int endColumn);
    void convert(opj_image const& image, std::uint32_t areaX0, std::uint32_t areaY0, int firstRow, int endRow,
                 int firstColumn, int endColumn);

    std::shared_ptr<Jpeg2000::InputFile const> mInput;
    Jpeg2000::Layout mLayout;
    int mBands;
    std::unique_ptr<Jpeg2000::Decoder> mReusedDecoder;
    bool mReading;
    Strategy mStrategy;

    int mReduction;
    // The window on the reference grid, ends exclusive.
    std::uint32_t mX0, mX1, mY0, mY1;
    // The reduced-grid column and row each output column and row is taken from.
    std::vector<std::int64_t> mColumnSource;
    std::vector<std::int64_t> mRowSource;
    // Reference rows and columns decoded at once within a tile.
    std::uint64_t mBandRows;
    std::uint64_t mBandColumns;

    // Output rows [mStripFirst, mStripEnd), compact.
    std::vector<unsigned char> mStrip;
    int mStripFirst;
    int mStripEnd;
};

class Jpeg2000RowIteratorUC_8_8 : public Jpeg2000RowIteratorUC {
public:
    Jpeg2000RowIteratorUC_8_8(std::shared_ptr<Jpeg2000::InputFile const> input, Jpeg2000::Layout const& layout);
    void getRow(Vell::DataBuffer* row) override;
};

// R, G, B and 255 per column.
class Jpeg2000RowIteratorUC_24_32 : public Jpeg2000RowIteratorUC {
public:
    Jpeg2000RowIteratorUC_24_32(std::shared_ptr<Jpeg2000::InputFile const> input, Jpeg2000::Layout const& layout);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
