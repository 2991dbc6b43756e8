// JPEG 2000 decoding over OpenJPEG: the layout of a file and the decoding of areas of it.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000DECODER_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000DECODER_H

#include "InternalFormats/JPEG2000/Jpeg2000Boxes.h"
#include "Vell/FileIdentity.h"

#include <cstdint>
#include <string>
#include <vector>

struct opj_image;

namespace Jpeg2000 {

// A file open for reading, shared by the frames, iterators and decoders that read it (by offset,
// so from any thread); closed when it goes. Its stamp at opening is what its readers compare the
// file with before each read (a frame, a strip of rows) and again after a strip's reads, before
// its rows are delivered; never during one: a file cut short or written over no longer follows
// the header its bytes were placed by, and bytes read after the first comparison may be another
// file's.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile const&) = delete;
    InputFile& operator=(InputFile const&) = delete;

    // False when the path is not a readable regular file.
    bool open(std::string const& path);
    int fd() const { return mFd; }
    // The path it was opened by, for messages.
    std::string const& path() const { return mPath; }
    long long size() const { return mStamp.size < 0 ? 0 : mStamp.size; }
    // The file's stamp at opening.
    Vell::FileStamp const& stamp() const { return mStamp; }
    // Whether the file behind the descriptor still has that stamp: one fstat.
    bool isAsOpened() const;
    // FormatCodecException type 8 saying that the file (named) has changed since it was opened.
    [[noreturn]] void throwChanged() const;
    // throwChanged() unless isAsOpened().
    void requireAsOpened() const;

private:
    int mFd = -1;
    std::string mPath;
    Vell::FileStamp mStamp;
};

// How the header gives a component: its precision in bits, its sign and its sub-sampling.
struct ComponentForm {
    std::uint32_t precision = 0;
    bool isSigned = false;
    std::uint32_t dx = 1;
    std::uint32_t dy = 1;

    bool operator==(ComponentForm const& other) const
    {
        return precision == other.precision && isSigned == other.isSigned && dx == other.dx && dy == other.dy;
    }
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
    std::vector<ComponentForm> forms; // one for each codestream component

    int width() const { return static_cast<int>(x1 - x0); }
    int height() const { return static_cast<int>(y1 - y0); }
    int tiles() const { return static_cast<int>(tilesAcross * tilesDown); }
};

// Widest frame delivered: four bytes a column must fit an int.
int const kMaxWidth = 0x1FFFFFFF;

// One OpenJPEG decoder with its stream over an input file. Errors are recorded, never printed.
// A decoder that works in parallel has OPJ_NUM_THREADS threads when that is set, else one per
// processor; OpenJPEG starts them with the decoder, which costs more than a small area's decode.
class Decoder {
public:
    Decoder(InputFile const& file, Jpeg2000Boxes::Kind kind);
    ~Decoder();
    Decoder(Decoder const&) = delete;
    Decoder& operator=(Decoder const&) = delete;

    enum Threads { kOneThread, kParallel };
    // Reads the main header (and the JP2 boxes before the codestream); strict about truncation.
    bool readHeader(Threads threads);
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

    // Where the decoder's stream reads: the file, its size at opening and the offset of its next
    // byte.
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

// Gives an OpenJPEG decoder or encoder (an opj_codec_t*) its threads: OPJ_NUM_THREADS when that
// is set, else one per processor.
void setCodecThreads(void** codec);

// Reads the layout of an open file; false with a reason when it is not a JPEG 2000 file the
// reader can deliver (bands other than 1, 3 and 4 are still reported, with true).
bool readLayout(InputFile const& file, Layout& layout, Jpeg2000Boxes::Jp2Facts& facts, std::string& error);

// Whether the main header a decoder has read gives the image area, tile grid, reductions and
// components of `layout`: a file written over between the check of its stamp and the read may
// give another image than the one read.
bool headerGives(Decoder& decoder, Layout const& layout);

} // namespace Jpeg2000

#endif
