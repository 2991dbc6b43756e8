// Helpers shared by the PNG codec, reader and properties.
#include "VellFormats/PNG/PngLocal.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/VellResourceFinder.h"

#include <unistd.h>

namespace {

// The name text of each PngIdentifier, in the order of the enumeration; each description is the
// identifier after its name.
constexpr unsigned int kPngNameIds[] = {11105, 11111, 11123, 11137, 11167, 11169, 11139, 11141, 11143,
                                        11145, 11147, 11149, 11151, 11153, 11155, 11157, 11185};

constexpr unsigned int kDensityNameId = 11107;
constexpr unsigned int kTransparencyNameId = 11103;
constexpr unsigned int kColorNameId = 11135;

bool isPngIdentifier(PngFormatCodec::PngIdentifier id)
{
    return id >= PngFormatCodec::kPngGamma && id <= PngFormatCodec::kPngInterlacing;
}

} // namespace

namespace PngLocal {

Vell::StringBuffer text(unsigned int id)
{
    Vell::StringBuffer out;
    VellResourceFinder::formatLoadString(id, out);
    return out;
}

unsigned int nameId(PngFormatCodec::PngIdentifier id) { return isPngIdentifier(id) ? kPngNameIds[id] : 0u; }

bool getPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer& name)
{
    if (!isPngIdentifier(id))
        return false;
    return VellResourceFinder::formatLoadString(kPngNameIds[id], name);
}

void getPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer& name)
{
    switch (id) {
    case Vell::FormatCodecPropertyInterface::kDensity:
        VellResourceFinder::formatLoadString(kDensityNameId, name);
        break;
    case Vell::FormatCodecPropertyInterface::kTransparency:
        VellResourceFinder::formatLoadString(kTransparencyNameId, name);
        break;
    case Vell::FormatCodecPropertyInterface::kColor:
        VellResourceFinder::formatLoadString(kColorNameId, name);
        break;
    default:
        break;
    }
}

bool isPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    return getPropertyName(id, own) && own == name;
}

bool isPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    getPropertyName(id, own);
    return !own.isZero() && own == name;
}

void png_handle_error(png_structp, png_const_charp)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

void png_handle_warning(png_structp, png_const_charp) {}

void installErrorHandlers(png_structp png, png_infop info)
{
    png_set_error_fn(png, info, png_handle_error, png_handle_warning);
}

std::FILE* openFile(Vell::StringBuffer const& name)
{
    int const fd = SideFile::openRegularFile(SideFile::text(name));
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace PngLocal
