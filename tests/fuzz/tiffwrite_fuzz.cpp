// libFuzzer target for the TIFF writer: any frame layout, property sequence and rows, then libtiff reads the result.
//
// Run:           scripts/fuzz.sh -t 600 tiffwrite
//
// Input: 9 header bytes (layout, width and height as 16-bit little-endian numbers, the count of
// property steps, and a model, bits and bits used for layout 9), then 3 bytes a property step
// (what, and two arguments), then the pixel bytes, repeated to fill every row. A frame the writer
// counts must read back whole in libtiff; a file without a counted frame must be gone.

#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffWriteFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using Organization = Vell::FormatCodecDataOrganization;

// Rows of the given bytes, repeated.
class CyclicRows : public Vell::RowIteratorInterface {
public:
    // Keeps the pointer without copying, so the input bytes must outlive the rows.
    CyclicRows(int columns, int rows, int rowBytes, std::uint8_t const* data, std::size_t size)
        : mColumns(columns), mRows(rows), mRowBytes(rowBytes), mData(data), mSize(size)
    {
    }
    int rowBytes() override { return mRowBytes; }
    void getRow(Vell::DataBuffer* row) override
    {
        // mNext runs on from row to row instead of starting again. With 3 input bytes and 4 bytes
        // a row, the first row takes bytes 0 1 2 0 and the second 1 2 0 1. Without input the rows
        // are zero, which also avoids a modulo by zero.
        for (int i = 0; i < mRowBytes; ++i, ++mNext)
            row->dataPtr()[i] = mSize != 0 ? mData[mNext % mSize] : 0;
    }
    // There is nothing to move, because getRow itself advances mNext. Asking twice for a row
    // therefore gives different bytes.
    bool incrementRowPointer() override { return true; }
    int numRows() override { return mRows; }
    int numColumns() override { return mColumns; }
    // Does not rewind: a second pass would go on where the first one stopped.
    void beginReadingRows() override {}
    void doneReadingRows() override {}

private:
    int mColumns;
    int mRows;
    int mRowBytes;
    std::uint8_t const* mData;
    std::size_t mSize;
    std::size_t mNext = 0;
};

struct Layout {
    Attributes::DataModelType model;
    int bits;
    int used;
};

// The first header byte modulo 10 picks an entry, and 9 stands for a layout taken from the header.
// Adding or removing an entry means changing both numbers there.
constexpr Layout kLayouts[] = {
    {Attributes::kBitonalModel, 1, 1},     {Attributes::kRgbGrayModel, 8, 8},   {Attributes::kRgbGrayModel, 8, 4},
    {Attributes::kRgbPaletteModel, 8, 8},  {Attributes::kRgbModel, 32, 24},     {Attributes::kRgbModel, 32, 32},
    {Attributes::kPlainDataModel, 16, 16}, {Attributes::kPlainDataModel, 32, 32}, {Attributes::kPlainDataModel, 16, 12},
};

// Applies one property step to the frame. The first byte modulo 8 picks the action, with 7 falling
// to the default branch, and a and b are reduced to the range each action needs.
void step(Vell::WriteImageFileFrameInterface& frame, std::uint8_t what, std::uint8_t a, std::uint8_t b)
{
    switch (what % 8) {
    case 0: {
        // Two candidates are tried, a one-bit single-sample one and a 24-bit RGB one. The first
        // that accepts the type is set on the frame, whatever the frame's own layout is; if both
        // refuse, the step does nothing.
        TiffCompression compression(1, PHOTOMETRIC_MINISWHITE, 1, TiffCompressionType::kNoCompression, true, true);
        TiffCompression colour(24, PHOTOMETRIC_RGB, 3, TiffCompressionType::kNoCompression, true, true);
        auto const type = static_cast<TiffCompressionType::Compression>(a % 9);
        if (compression.selectCompression(type))
            frame.setProperty(&compression);
        else if (colour.selectCompression(type))
            frame.setProperty(&colour);
        break;
    }
    case 1: {
        int const kind = a % 3;
        TiffDataOrganization organisation(kind == 1   ? Organization::kTiled
                                          : kind == 2 ? Organization::kStrips
                                                      : Organization::kOtherOrganization,
                                          16);
        // Tile sides must be multiples of 16 in TIFF, and these run from 16 to 128. For b = 10 the
        // arguments are 16 * 3 = 48 and 16 * 2 = 32, and a strip gets 11 rows.
        organisation.setTileDimensions(16 * (b % 8 + 1), 16 * (b / 8 % 8 + 1));
        organisation.setRowsPerStrip(b % 64 + 1);
        frame.setProperty(&organisation);
        break;
    }
    case 2: {
        TiffTransparency const transparency;
        frame.setProperty(&transparency);
        break;
    }
    case 3: {
        TiffPhotometricInterpretation const interpretation(static_cast<TiffPhotometricInterpretation::Interpretation>(a % 2));
        frame.setProperty(&interpretation);
        break;
    }
    case 4: {
        TiffFillOrder const order(static_cast<TiffFillOrder::Order>(a % 2));
        frame.setProperty(&order);
        break;
    }
    case 5:
        frame.resetProperties();
        break;
    case 6: {
        TiffSampleFormatProperty const format(static_cast<Vell::FormatCodecSampleFormatProperty::SampleFormat>(a % 3));
        frame.setProperty(&format);
        break;
    }
    default: {
        // The caller owns the property returned. The cast gives null when there is none or it is
        // of another class, and the step is then skipped.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> offered(
            frame.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        if (auto* geo = dynamic_cast<GeoTiffCorrelation*>(offered.get())) {
            geo->setInsertionPoint(Vell::Point3d(a * 1000.0, b * 1000.0, 0.0));
            // The added 1 keeps both resolutions above zero: 1 to 7 and 1 to 5.
            geo->setResolution(Vell::Vector2d(a % 7 + 1, b % 5 + 1));
            geo->setResolutionUnits(static_cast<Vell::FormatCodecCorrelation::Units>(b % 26));
            // An odd b picks a projected coordinate system, an even one a geographic system.
            geo->setHorizontalEPSGCode(b % 2 != 0 ? 32611 : 4326);
            frame.setProperty(geo);
        }
        break;
    }
    }
}

// Every strip or tile of the file's one directory decodes.
void readBack(std::string const& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    check(tif != nullptr);
    check(TIFFNumberOfDirectories(tif) == 1);
    bool const tiled = TIFFIsTiled(tif) != 0;
    tmsize_t const size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    check(size > 0);
    // Sized for a full strip or tile and reused for each; a shorter last strip fits as well.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
    std::uint32_t const blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // libtiff returns the bytes decoded, or -1 on an error, so a block that yields nothing fails
    // too.
    for (std::uint32_t i = 0; i < blocks; ++i)
        check((tiled ? TIFFReadEncodedTile(tif, i, block.data(), size) : TIFFReadEncodedStrip(tif, i, block.data(), size)) >
              0);
    TIFFClose(tif);
}

bool exists(std::string const& path)
{
    // Any failure of stat counts as a missing file.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 9)
        return 0;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    FuzzDirectory const& directory = fuzzSession("tiffwrite-fuzz");
    // Built once and shared by all inputs of the process.
    static TiffFormatCodec const codec(2);
    std::string const path = directory.file("out.tif");
    // A file left by an interrupted run would spoil the existence check at the end.
    std::remove(path.c_str());

    // The header's own layout is not made consistent: bits and bits used each run from 0 to 64
    // independently, so more bits may be used than a pixel has.
    Layout layout = data[0] % 10 < 9 ? kLayouts[data[0] % 10]
                                     : Layout{static_cast<Attributes::DataModelType>(data[6] % 13), data[7] % 65,
                                              data[8] % 65};
    // Gives 1 to 300. Bytes 44 and 1 make 44 + 256 = 300, whose remainder 0 becomes a width of 1.
    int const width = (data[1] | data[2] << 8) % 300 + 1;
    int const height = (data[3] | data[4] << 8) % 300 + 1;
    // Bounded by the bytes present as well as by the header, so the reads of step bytes stay
    // inside the input. For 20 bytes and a count of 11, (20 - 9) / 3 = 3 steps are taken, the
    // pixels start at byte 18 and 2 are left.
    std::size_t const steps = std::min<std::size_t>(data[5] % 12, (size - 9) / 3);
    std::uint8_t const* pixels = data + 9 + 3 * steps;
    std::size_t const pixelBytes = size - 9 - 3 * steps;

    // Declared outside the block because the checks after it need the result once the writer has
    // been destroyed. Inside, the frame is declared after the writer and so is destroyed before
    // it.
    bool written = false;
    {
        TiffWriteFile writer(&codec);
        check(writer.setFileName(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath)));
        std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer.newWriteImageFileFrameInterface());
        check(frame != nullptr);
        frame->setDataModel(layout.model);
        // The height comes first here, unlike in the constructor of CyclicRows.
        frame->setDimensions(height, width);
        frame->setBitsPerPixel(layout.bits);
        frame->setBitsUsedPerPixel(layout.used);
        if (layout.model == Attributes::kRgbPaletteModel) {
            // Five entries of three bytes. The pixel bytes are arbitrary, so indexes beyond the
            // last entry do occur.
            std::uint8_t palette[3 * 5] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
            frame->setNumPaletteEntries(5);
            frame->setPaletteEntries(palette);
        }
        for (std::size_t i = 0; i < steps; ++i)
            step(*frame, data[9 + 3 * i], data[10 + 3 * i], data[11 + 3 * i]);
        // Rounds up to whole bytes: 33 pixels of 1 bit give 40 / 8 = 5. The product is formed in
        // 64 bits. A layout of 0 bits gives 0, which the next line raises to 1 so that the row
        // buffer is not empty.
        int const rowBytes = static_cast<int>((static_cast<long long>(width) * layout.bits + 7) / 8);
        CyclicRows rows(width, height, rowBytes > 0 ? rowBytes : 1, pixels, pixelBytes);
        // Nothing throws once the rows are good: the side files are written at close.
        written = writer.writeImageFileFrame(frame.get(), &rows);
        check(writer.numFramesWritten() == (written ? 1 : 0));
    }
    // Tested in both directions, and only after the writer is gone: a written frame must leave a
    // file, and a refused one must leave none.
    check(exists(path) == written);
    if (written)
        readBack(path);
    std::remove(path.c_str());
    // The side files are removed as well, so that nothing carries over to the next input; a
    // missing one does no harm.
    std::remove(directory.file("out.tfw").c_str());
    std::remove(directory.file("out.res").c_str());
    return 0;
}
