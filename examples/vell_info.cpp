// Opens an image file through the library as a host would and prints what it is, then reads every row.
//
// Usage: vell_info <image file> [frame]
//
// It starts an imaging session with its swap file in TMPDIR (or /tmp), registers the TIFF and
// MrSID codecs, lets the session choose the codec for the file, builds an image over the frame
// and prints its size, data model, tiles (and how they are paged from the file), the file's
// frames, the reduced sizes (levels) the frame decodes itself, the stored orientation and the
// georeference, then pulls every row of the image and prints a checksum of the pixels.
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Indexed by dataModelType(). The thirteen entries match the test for 0 to 12 in run, so the table
// and that bound must change together.
char const* const kModelNames[] = {"plain data", "RGB",         "RGB palette", "gray",       "bitonal",
                                   "RGB 5-bit",  "RGB 10-bit",  "RGB 16-bit",  "RGB half",   "RGB float",
                                   "gray 16-bit", "gray half",  "gray float"};
// Indexed by dataType(), with run testing for 0 to 7. The "?" entries hold places so that later
// names stay at their index.
char const* const kDataTypeNames[] = {"none", "?", "?", "unsigned", "signed", "half", "float", "bit fields"};
// Indexed directly by the descriptor's dataOrientation(), so the order of the entries carries the
// meaning.
char const* const kOrientationNames[] = {
    "rows down, left to right",     "rows down, right to left",     "rows up, left to right",
    "rows up, right to left",       "columns right, top to bottom", "columns left, top to bottom",
    "columns right, bottom to top", "columns left, bottom to top"};
// Holds the units numbered 0 to 8. unitName handles the angular units by constant and checks the
// range before it indexes here.
char const* const kUnitNames[] = {"none", "?", "?", "centimetres", "metres", "?", "inches", "feet", "US survey feet"};

// Copies the bytes unconverted into a string of its own, so the result outlives the buffer. An
// empty buffer gives an empty string.
std::string text(Vell::StringBuffer const& s)
{
    if (s.numDataBytes() <= 0 || s.data() == nullptr)
        return std::string();
    std::string t(reinterpret_cast<char const*>(s.data()), std::size_t(s.numDataBytes()));
    // The byte count may include terminators: the four bytes "ABC\0" become "ABC". A zero byte in
    // the middle stays in the string.
    while (!t.empty() && t.back() == '\0')
        t.pop_back();
    return t;
}

char const* unitName(Vell::FormatCodecCorrelation::Units units)
{
    switch (units) {
    case Vell::FormatCodecCorrelation::kRadians: return "radians";
    case Vell::FormatCodecCorrelation::kArcSeconds: return "arc seconds";
    case Vell::FormatCodecCorrelation::kDegrees: return "degrees";
    default: return units >= 0 && units <= 8 ? kUnitNames[units] : "?";
    }
}

void printGeoreference(Vell::FileReadDescriptor const& descriptor)
{
    // The property belongs to this function and is freed on every way out; correlation and geo
    // below are just other views of the same object.
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
        descriptor.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    // The cast gives null both for a missing property and for one of another type, so a single
    // test covers both cases.
    auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
    if (correlation == nullptr || !correlation->isValid()) {
        std::printf("georeference:   none\n");
        return;
    }
    Vell::Point3d insertion;
    Vell::Vector2d resolution;
    double rotation = 0;
    Vell::FormatCodecCorrelation::Units units = Vell::FormatCodecCorrelation::kNoUnits;
    correlation->getInsertionPoint(insertion);
    correlation->getResolution(resolution);
    correlation->getRotation(rotation);
    correlation->getResolutionUnits(units);
    std::printf("georeference:   lower left at (%.6f, %.6f), pixels of %.6g x %.6g %s, rotation %.6g\n",
                insertion.x, insertion.y, resolution.x, resolution.y, unitName(units), rotation);
    // The EPSG code and the coordinate system's name are printed when the correlation is also of
    // the geographic type; a plain one ends with the line above.
    if (auto* geo = dynamic_cast<Vell::FormatCodecGeoCorrelation*>(correlation)) {
        int code = 0;
        if (geo->hasHorizontalEPSGCode()) {
            geo->getHorizontalEPSGCode(code);
            std::printf("                EPSG:%d", code);
        }
        if (correlation->hasCoordinateSystemDescription()) {
            Vell::StringBuffer name;
            correlation->getCoordinateSystemDescription(name);
            std::printf(" %s", text(name).c_str());
        }
        std::printf("\n");
    }
}

// The sizes the frame delivers below full size, each half the one before, as its levels.
void printLevels(Vell::FileReadDescriptor const& descriptor, Vell::Size const& full)
{
    // The resolution query is on the implementation object behind the descriptor. If that is of
    // another type, source is null, the loop never starts and the result reads "full size only".
    auto const* source = dynamic_cast<Vell::FileReadDescriptorImp const*>(Vell::Internal::getRep(&descriptor));
    std::string levels;
    Vell::Size previous = full;
    // The bound keeps the shift below the width of a 32-bit int; the size tests below normally end
    // the loop much sooner.
    for (int level = 1; source != nullptr && level < 31; ++level) {
        Vell::Size lower;
        Vell::Size upper;
        // Halves by shifting, rounding down: 1000 x 600 asks for 500 x 300, then 250 x 150, and so
        // on to 1 x 1 at level 9. Level 10 would be 0 x 0 and stops the loop.
        Vell::Size const wanted(full.width >> level, full.height >> level);
        // An answer equal to the previous one means nothing smaller is on offer. As previous
        // starts at full size, a frame that answers with full size lists no levels.
        if (wanted.width < 1 || wanted.height < 1 || !source->getAvailableResolution(full, wanted, lower, upper) ||
            lower == previous || lower.width < 1 || lower.height < 1)
            break;
        // Lists the size the frame offers, which need not be exactly the one asked for.
        levels += (levels.empty() ? "" : ", ") + std::to_string(lower.width) + " x " + std::to_string(lower.height);
        previous = lower;
    }
    std::printf("levels:         %s\n", levels.empty() ? "full size only" : levels.c_str());
}

int run(char const* path, int frameIndex)
{
    TiffFormatCodec tiff(3);
    MrSidFormatCodec mrsid;
    // Both codecs have to be registered before the search for a codec below, which otherwise could
    // not find them.
    Vell::VELLSession::current().registerFormatCodec(tiff);
    Vell::VELLSession::current().registerFormatCodec(mrsid);
    Vell::FileSpecifier const file(Vell::AsciiStringBuffer(path), Vell::FileSpecifier::kPath);
    Vell::ImageFormatCodec const* codec = nullptr;
    // Success takes both a zero result and a codec, since codec is used further down without
    // another test.
    if (Vell::FileReadDescriptor::findImageFileCodec(file, codec) != 0 || codec == nullptr) {
        std::fprintf(stderr, "vell_info: no codec reads %s\n", path);
        return 1;
    }
    Vell::FileReadDescriptor descriptor(file);
    // The frame is selected before the image is built, because the image takes its pixels from the
    // descriptor as it then stands.
    if (!descriptor.setFrame(frameIndex)) {
        std::fprintf(stderr, "vell_info: %s has no frame %d\n", path, frameIndex);
        return 1;
    }
    // The codec's texts are resource numbers the host looks up; name the one codec we know.
    Vell::StringBuffer format;
    codec->getFormatName(format);
    // The codec is recognised by comparing its address with the two local objects. The string made
    // for any other codec lives until printf returns, so its c_str() stays valid during the call.
    std::printf("file:           %s (%s)\n", path,
                codec == &tiff    ? "TIFF codec"
                : codec == &mrsid ? "MrSID codec"
                                  : ("codec of format text " + text(format)).c_str());
    std::printf("frames:         %d, reading frame %d\n", descriptor.numFrames(), descriptor.selectedFrame());

    Vell::VELLSession& session = Vell::VELLSession::current();
    Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
    // Points into image, which must therefore outlive body; it is not freed here.
    Vell::ImageRep const* body = Vell::Internal::getRep(&image);
    Vell::Size const size = body->size();
    Vell::DataModel const* model = body->dataModel();
    std::printf("size:           %d x %d pixels\n", size.width, size.height);
    int const type = model->dataModelType();
    int const dataType = model->dataType();
    std::printf("data model:     %s, %d bits a pixel (%d used), %s samples\n",
                type >= 0 && type <= 12 ? kModelNames[type] : "?", Vell::DataModel::bitsPerPixel(model->bitsPerPixel()),
                model->bitsUsedPerPixel(), dataType >= 0 && dataType <= 7 ? kDataTypeNames[dataType] : "?");
    int tileRows = 0;
    int tileColumns = 0;
    body->numTiles(tileRows, tileColumns);
    // These group counts belong to the whole session. They describe this image because it is the
    // one image built here, and only after its construction. Direct reading is tested first and
    // wins if both have groups.
    char const* paging = session.directReadPagingSystem()->numGroups() > 0  ? "the file's own tiles, read directly"
                         : session.delayLoadPagingSystem()->numGroups() > 0 ? "decoded from the file on first use"
                                                                            : "read from the file at once";
    std::printf("tiles:          %d x %d, %d across and %d down, %s\n", body->tileSize().width,
                body->tileSize().height, tileColumns, tileRows, paging);
    printLevels(descriptor, size);
    std::printf("stored:         %s\n", kOrientationNames[descriptor.dataOrientation()]);
    printGeoreference(descriptor);

    std::unique_ptr<Vell::RowProviderInterface> rows(body->read(size, Vell::Offset(0, 0)));
    Vell::DataBuffer row(rows->bytesPerRow());
    // Counts the bytes that hold pixels, rounded up: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The
    // row buffer is sized by bytesPerRow() instead, and any padding beyond the pixels stays out of
    // the checksum.
    int const bytes = (size.width * Vell::DataModel::bitsPerPixel(model->bitsPerPixel()) + 7) / 8;
    std::uint64_t hash = 1469598103934665603ull;
    int read = 0;
    while (rows->rowsRemaining() > 0) {
        rows->getNextRow(row);
        // Xor followed by multiplication makes the checksum depend on the order of bytes as well
        // as their values. The unsigned product wraps modulo 2^64.
        for (int i = 0; i < bytes; ++i)
            hash = (hash ^ row.dataPtr()[i]) * 1099511628211ull;
        ++read;
    }
    std::printf("rows read:      %d of %d, pixel checksum %016llx\n", read, size.height,
                static_cast<unsigned long long>(hash));
    // A provider that runs out early or delivers too many rows makes the program fail, even though
    // the checksum was printed.
    return read == size.height ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vell_info <image file> [frame]\n");
        return 2;
    }
    char const* tmp = std::getenv("TMPDIR");
    // The process number keeps simultaneous runs from sharing a swap file: process 4242 without
    // TMPDIR uses /tmp/vell_info_4242.swap.
    std::string const swap = std::string(tmp != nullptr ? tmp : "/tmp") + "/vell_info_" + std::to_string(getpid()) + ".swap";
    if (newVELLSession(Vell::FileSpecifier(Vell::AsciiStringBuffer(swap.c_str()), Vell::FileSpecifier::kPath), 0) ==
        nullptr) {
        std::fprintf(stderr, "vell_info: no imaging session\n");
        return 1;
    }
    // Stays 1 if run throws, so an exception ends in a failing exit status.
    int status = 1;
    // The image, descriptor and codecs are locals of run, so they are destroyed, on return or by
    // unwinding, before the session is deleted below.
    try {
        status = run(argv[1], argc == 3 ? std::atoi(argv[2]) : 0);
    } catch (Vell::VELLException* e) {
        // The library throws a pointer, which the handler must delete; the message is printed
        // before that.
        std::fprintf(stderr, "vell_info: %s\n", text(e->getMessage()).c_str());
        delete e;
    }
    // The session goes before its swap file is removed, and both steps also follow a caught
    // exception.
    deleteVELLSession();
    std::remove(swap.c_str());
    return status;
}
