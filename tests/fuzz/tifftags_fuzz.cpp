// libFuzzer target for the TIFF tag properties: the property set of each directory and its private tags.
//
// Run:           scripts/fuzz.sh -t 600 tifftags
//
// Input: the bytes of a TIFF file. Every directory's property set is built and walked, every custom
// tag is read by its private-tag name, and a writer's set is built over a new file of the same
// layout, whose properties and private tags are then written and read back.

#include "Vell/FormatCodecProperties.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffPropertySetIterator.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

FuzzDirectory const& directory()
{
    static FuzzDirectory const directory("tifftags-fuzz");
    return directory;
}

void walk(TiffFormatCodecPropertySetIterator& set)
{
    for (set.start(); !set.endOfList(); set.step()) {
        Vell::FormatCodecPropertyInterface* p = set.openProperty();
        check(p != nullptr);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> const copy(p->clone());
        check(copy != nullptr && copy->getIdentifier() == p->getIdentifier());
        if (auto* noData = dynamic_cast<TiffVoidDataProperty*>(p))
            check(noData->dataType() != Vell::FormatCodecVoidDataProperty::kDoubleValue);
    }
}

// A new file of the directory's layout, given the writer's properties and the private tags read.
void writeLike(TIFF* in, std::vector<std::unique_ptr<TiffPrivateTag>> const& tags)
{
    TiffDirectoryLayout const layout(in);
    // Only modest layouts: the writer lays out every strip or tile of the image.
    if (layout.width == 0 || layout.height == 0 || layout.width > 2048 || layout.height > 2048 ||
        layout.samplesPerPixel > 8 || layout.bitsPerSample > 64)
        return;
    TIFF* out = XTIFFOpen(directory().file("out.tif").c_str(), "w");
    check(out != nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, layout.compression);
    std::unique_ptr<TiffFormatCodecPropertySetIterator> const set(createTiffIterator(out, true, true));
    walk(*set);
    for (set->start(); !set->endOfList(); set->step()) {
        Vell::FormatCodecPropertyInterface* p = set->openProperty();
        if (auto* property = dynamic_cast<TiffProperty*>(p))
            property->write(out);
        else if (auto* format = dynamic_cast<TiffSampleFormatProperty*>(p))
            format->write(out);
    }
    for (auto const& tag : tags)
        tag->write(out);
    XTIFFClose(out);

    TIFF* back = XTIFFOpen(directory().file("out.tif").c_str(), "r");
    if (back == nullptr)
        return;
    std::unique_ptr<TiffFormatCodecPropertySetIterator> const read(createTiffIterator(back, true, false));
    walk(*read);
    XTIFFClose(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    std::string const in = directory().write("in.tif", data, size);

    TIFF* tif = XTIFFOpen(in.c_str(), "r");
    if (tif == nullptr)
        return 0;
    for (int n = 0; n < 8 && TIFFSetDirectory(tif, static_cast<tdir_t>(n)); ++n) {
        std::unique_ptr<TiffFormatCodecPropertySetIterator> const set(createTiffIterator(tif, n % 2 == 0, false));
        walk(*set);
        std::vector<std::unique_ptr<TiffPrivateTag>> tags;
        int const count = TIFFGetTagListCount(tif);
        for (int i = 0; i < count && i < 64; ++i) {
            std::uint32_t const tag = TIFFGetTagListEntry(tif, i);
            if (tag == 0 || tag > 0xFFFF)
                continue;
            Vell::StringBuffer name;
            TiffPrivateTagHandler::getPrivateTagName(static_cast<unsigned short>(tag), name);
            check(TiffPrivateTagHandler::isPrivateTag(name) && TiffPrivateTagHandler::tagId(name) == tag);
            std::unique_ptr<TiffPrivateTag> read(TiffPrivateTagHandler::getTag(tif, name));
            if (!read)
                continue;
            check(read->isValid() && read->tagId() == tag);
            std::vector<unsigned char> bytes(read->numDataBytes());
            check(read->retrieveValue(bytes.data(), read->numDataBytes()));
            if (read->dataType() == TiffPrivateTag::kTiffAscii)
                check(!bytes.empty() && bytes.back() == 0);
            tags.push_back(std::move(read));
        }
        writeLike(tif, tags);
    }
    XTIFFClose(tif);
    return 0;
}
