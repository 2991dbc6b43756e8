// JPEG 2000 decoding over OpenJPEG: the layout of a file and the decoding of areas of it.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000DECODER_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000DECODER_H

#include "InternalFormats/JPEG2000/Jpeg2000Boxes.h"

#include <cstdint>
#include <string>

struct opj_image;

namespace Jpeg2000 {

// A file open for reading, shared by the decoders made on it; closed when it goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile const&) = delete;
    InputFile& operator=(InputFile const&) = delete;

    // False when the path is not a readable regular file.
    bool open(std::string const& path);
    int fd() const { return mFd; }
    long long size() const { return mSize; }

private:
    int mFd = -1;
    long long mSize = 0;
};

// What a reader needs to know of a file before it decodes: the image area on the reference
// grid (x1, y1 exclusive), the tile grid, the components and the reductions it offers.
struct Layout {
    Jpeg2000Boxes::Kind kind = Jpeg2000Boxes::kNotJpeg2000;
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    std::uint32_t tileX0 = 0;
    std::uint32_t tileY0 = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint32_t tilesAcross = 0;
    std::uint32_t tilesDown = 0;
    int components = 0;   // in the codestream
    int bands = 0;        // delivered: the palette's channels, else the components
    int maxReduction = 0; // resolution levels removable from every component
    bool channelBoxes = false;

    int width() const { return static_cast<int>(x1 - x0); }
    int height() const { return static_cast<int>(y1 - y0); }
    int tiles() const { return static_cast<int>(tilesAcross * tilesDown); }
};

// Widest frame delivered: four bytes a column must fit an int.
int const kMaxWidth = 0x1FFFFFFF;

// One OpenJPEG decoder with its stream over an input file. Errors are recorded, never printed.
// The decoder threads are OPJ_NUM_THREADS when set, else one per processor.
class Decoder {
public:
    Decoder(InputFile const& file, Jpeg2000Boxes::Kind kind);
    ~Decoder();
    Decoder(Decoder const&) = delete;
    Decoder& operator=(Decoder const&) = delete;

    // Reads the main header (and the JP2 boxes before the codestream); strict about truncation.
    bool readHeader();
    // Removes `reduction` resolution levels from what decodeArea gives; after readHeader.
    bool setReduction(int reduction);
    // Decodes the area [x0, x1) x [y0, y1) of the reference grid into image(); after readHeader.
    bool decodeArea(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);
    // Decodes one whole tile (index in raster order, at the reduction) into image(). Unlike
    // decodeArea it may be called for one tile after another.
    bool decodeTile(std::uint32_t index);
    // The header image, holding the components of the last decoded area.
    opj_image* image() const { return mImage; }
    // OpenJPEG's codec and stream handles (opj_codec_t* and opj_stream_t*).
    void** codecHandle() const { return mCodec; }
    std::string const& error() const { return mError; }

    // Where the decoder's stream reads: the file and the offset of its next byte.
    struct Cursor {
        int fd;
        long long size;
        long long position;
    };

private:
    static void recordError(char const* message, void* decoder);
    // Every component of the image holds samples.
    bool componentsDecoded();

    Cursor mCursor;
    Jpeg2000Boxes::Kind mKind;
    void** mCodec;
    void** mStream;
    opj_image* mImage;
    std::string mError;
};

// Reads the layout of an open file; false with a reason when it is not a JPEG 2000 file the
// reader can deliver (bands other than 1, 3 and 4 are still reported, with true).
bool readLayout(InputFile const& file, Layout& layout, Jpeg2000Boxes::Jp2Facts& facts, std::string& error);

} // namespace Jpeg2000

#endif
