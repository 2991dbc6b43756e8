// Encodes the rows of a row iterator into a JPEG 2000 file over OpenJPEG.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000COMPRESSOR_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000COMPRESSOR_H

#include "InternalFormats/ViewFileInfo.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "VellFormats/Output/WriterOutput.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct opj_image;

namespace WriterOutput {
class SideFiles;
} // namespace WriterOutput

namespace Vell {
class RowIteratorInterface;
} // namespace Vell

// What a file is written with. The origin is the top-left corner, the vertical increment
// negative when rows run southwards; the datum and projection name the coordinate system ("RAW":
// none, and no GeoJP2 box).
struct Jpeg2000WriteInfo : InternalFormats::ViewFileInfo {
    // 1 (lossless: the reversible 5/3 wavelet), or the raw size over the file size wanted from
    // the irreversible 9/7 wavelet.
    int compressionRate = 1;
    // Radians, as the correlation holds it.
    double rotation = 0.0;
};

// One write of one file. Tiles are 1024 x 1024 pixels and only one row of tiles is held at a
// time; a one-band file is greyscale, a three-band one sRGB with the colour transform. The file
// is a JP2 file (with the GeoJP2 box when the names give an EPSG code) unless its name ends in
// .j2k, .j2c or .jpc, which get the bare codestream.
//
// Construction begins the iterator's rows and destruction ends them. The iterator gives rows of
// one byte a pixel (one band) or four (three bands: bytes 0 to 2, the fourth unused); the
// caller has checked its size. compress() throws Vell::FileIOException* of type 5 with the
// reason (OpenJPEG's or the system's) when the file cannot be made or written. The name takes
// only a whole file: a failed write, or one abandoned before compress() returned, leaves it as
// it was (WriterOutput::File).
// OpenJPEG decides its threads as for decoding (OPJ_NUM_THREADS or one per processor).
class CJp2Compressor {
public:
    // The image is written into `output`, which `sideFiles` are told of once it is open, before any
    // row is read: both outlive the compressor, the output the side files too, so that discarding
    // the side files may still borrow the output's spare descriptor.
    CJp2Compressor(Vell::FileSpecifier const& file, Vell::RowIteratorInterface& rows, Jpeg2000WriteInfo const& info,
                   WriterOutput::File& output, WriterOutput::SideFiles& sideFiles);
    ~CJp2Compressor();
    CJp2Compressor(CJp2Compressor const&) = delete;
    CJp2Compressor& operator=(CJp2Compressor const&) = delete;

    void compress();

    // Where OpenJPEG's stream writes: the file, the offset of the codestream in it, and the
    // first failure's reason.
    struct Output {
        void* file;   // FILE*
        long long codestreamStart;
        std::string* error;
    };

private:
    void setFileInfo();
    void open();
    void write();
    void close();
    // Pulls image row `line` into the row buffer and spreads its samples over the held tiles.
    void writeReadLine(int line, std::uint32_t tileTop, std::uint32_t tileRows);
    [[noreturn]] void fail(char const* step);
    static void recordError(char const* message, void* compressor);

    std::string mPath;
    Vell::RowIteratorInterface& mRows;
    Jpeg2000WriteInfo const mInfo;
    WriterOutput::SideFiles& mSideFiles;
    bool mJp2;
    std::vector<unsigned char> mGeoTiff;
    void** mCodec;    // opj_codec_t*
    void** mStream;   // opj_stream_t*
    opj_image* mImage;
    Output mOutput;
    std::string mError;
    WriterOutput::File& mFile;
    Vell::DataBuffer mRow;
    std::unique_ptr<unsigned char[]> mTiles;
};

#endif
