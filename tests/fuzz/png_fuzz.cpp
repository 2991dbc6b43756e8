// libFuzzer target for the PNG codec's reading and its chunk properties.
//
// Run:           scripts/fuzz.sh -t 600 png
// Seeds:         /usr/bin/python3 tests/fuzz/make_png_seeds.py
//
// Input: a PNG file. It is opened from memory through a plain stream; the frame's properties are
// listed (the set, by identifier and by every name), each is written into a libpng writer of the
// frame's layout, and all rows are read, twice when the image is small. It is also written to a
// file whose decodability is asked. Refusals and corrupt data are the library's
// FormatCodecException; nothing else may come out. Images of more than 2^22 pixels are passed
// over, since reading them is only slow.

#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngLocal.h"
#include "VellFormats/PNG/PngProperties.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDirectory.h"
#include "tests/support/ByteStream.h"

#include <png.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The bound counts pixels, not bytes, and is inclusive: 2048 x 2048 is exactly 2^22 and is still
// read. Above it only the row passes are skipped; the properties are exercised at any size.
constexpr long long kMaxPixels = 1LL << 22;

void discard(png_structp, png_bytep, png_size_t) {}

// Writes each property into a writer whose header has the frame's layout.
void writeProperties(Vell::ReadImageFileFrameInterface& frame, Vell::FormatCodecPropertySetIterator& set)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    check(png != nullptr);
    png_infop info = png_create_info_struct(png);
    check(info != nullptr);
    // This comes before the libpng calls that can refuse fuzzed values. The try below expects a
    // refusal as a thrown FormatCodecException pointer, whereas libpng's default error handler
    // ends in a longjmp or an abort.
    PngLocal::installErrorHandlers(png, info);
    png_set_write_fn(png, nullptr, discard, nullptr);
    try {
        int rows = 0;
        int columns = 0;
        frame.dimensions(rows, columns);
        // Gray at 8 bits stands for every model the switch doesn't name; RGB and palette frames
        // change only the colour type and keep the depth of 8.
        int colorType = PNG_COLOR_TYPE_GRAY;
        int depth = 8;
        switch (frame.dataModel()) {
        case Vell::DataModelAttributes::kBitonalModel:
            depth = 1;
            break;
        case Vell::DataModelAttributes::kRgbModel:
            colorType = frame.bitsUsedPerPixel() == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            break;
        case Vell::DataModelAttributes::kRgbPaletteModel:
            colorType = PNG_COLOR_TYPE_PALETTE;
            break;
        default:
            break;
        }
        // The header has to be set first, because libpng checks the palette and other chunks
        // against its colour type and depth. At depth 8 a palette may hold up to 256 entries.
        png_set_IHDR(png, info, static_cast<png_uint_32>(columns), static_cast<png_uint_32>(rows), depth, colorType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        if (colorType == PNG_COLOR_TYPE_PALETTE && frame.numPaletteEntries() > 0) {
            // Entries are packed three bytes each, so 256 of them take 768 bytes and entry 2
            // occupies bytes 6 to 8.
            std::vector<unsigned char> entries(static_cast<std::size_t>(frame.numPaletteEntries()) * 3);
            frame.getPaletteEntries(frame.numPaletteEntries(), entries.data());
            std::vector<png_color> palette(static_cast<std::size_t>(frame.numPaletteEntries()));
            for (std::size_t i = 0; i < palette.size(); ++i)
                palette[i] = png_color{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]};
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        }
        // Each property is borrowed from the set between openProperty and closeProperty, so it is
        // not deleted here. Kinds other than the four tested are just opened and closed. A write
        // that throws ends the loop, leaving later properties untried.
        for (set.start(); !set.endOfList(); set.step()) {
            Vell::FormatCodecPropertyInterface* property = set.openProperty();
            check(property != nullptr);
            if (auto* custom = dynamic_cast<PngCustomProperty const*>(property))
                custom->write(png, info);
            else if (auto* transparency = dynamic_cast<PngTransparency const*>(property))
                transparency->write(png, info);
            else if (auto* density = dynamic_cast<PngDensity const*>(property))
                density->write(png, info);
            else if (auto* background = dynamic_cast<PngBackground const*>(property))
                background->write(png, info);
            set.closeProperty();
        }
        // This serialises the header and the chunks gathered above into discard; no image rows
        // follow.
        png_write_info(png, info);
    } catch (Vell::FormatCodecException* e) {
        // The library throws pointers, so whoever catches one owns it and must delete it.
        delete e;
    }
    png_destroy_write_struct(&png, &info);
}

void readRows(Vell::ReadImageFileFrameInterface& frame)
{
    int rows = 0;
    int columns = 0;
    frame.dimensions(rows, columns);
    std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
    check(iterator->numRows() == rows && iterator->numColumns() == columns);
    Vell::DataBuffer row(iterator->rowBytes());
    iterator->beginReadingRows();
    for (int y = 0; y < rows; ++y) {
        iterator->getRow(&row);
        // The pointer is not moved past the last row: with 3 rows it advances after rows 0 and 1
        // only.
        if (y + 1 < rows)
            iterator->incrementRowPointer();
    }
    iterator->doneReadingRows();
}

void readFrame(Vell::ReadImageFileFrameInterface& frame)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> properties(frame.newPropertySetIterator());
    writeProperties(frame, *properties);
    using Property = Vell::FormatCodecPropertyInterface;
    // The caller owns what getProperty returns; deleting null is harmless, so an absent property
    // needs no test.
    for (Property::PropertyIdentifier id : {Property::kDensity, Property::kTransparency, Property::kColor,
                                            Property::kCorrelation})
        delete frame.getProperty(id);
    PngFormatCodec const codec;
    // The loop relies on the identifiers from kPngGamma to kPngInterlacing being consecutive.
    for (int id = PngFormatCodec::kPngGamma; id <= PngFormatCodec::kPngInterlacing; ++id) {
        Vell::StringBuffer name;
        codec.getPngPropertyName(static_cast<PngFormatCodec::PngIdentifier>(id), name);
        delete frame.getProperty(name);
    }

    int rows = 0;
    int columns = 0;
    frame.dimensions(rows, columns);
    // Widening before the multiplication matters: 65536 x 65536 would overflow a 32-bit int.
    if (static_cast<long long>(rows) * columns > kMaxPixels)
        return;
    readRows(frame);
    // A 64 x 64 image still qualifies. The second pass asks the same frame for a new iterator, so
    // reading must be repeatable.
    if (static_cast<long long>(rows) * columns <= 4096)
        readRows(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzDirectory const& directory = fuzzSession("png-fuzz");
    PngFormatCodec const codec;

    // Declared outside the try, the stream outlives the file and frame that read from it; the
    // frame, declared last, is destroyed first.
    VellTest::ByteStream stream(data, size);
    try {
        std::unique_ptr<Vell::ReadImageFileInterface> readFile(codec.openImage(&stream));
        check(readFile != nullptr && readFile->numFrames() == 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(readFile->getFrame(0));
        check(frame != nullptr);
        readFrame(*frame);
    } catch (Vell::FormatCodecException* e) {
        delete e;
    }

    // This runs even when opening from memory was refused, so rejected input reaches the
    // decodability test too.
    std::string const path = directory.write("input.png", data, size);
    int const answer =
        codec.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath), nullptr);
    check(answer >= 0 && answer <= 3);
    return 0;
}
