// Helpers shared by the PNG codec, reader and properties: names, libpng callbacks, file opening.
#ifndef VELLFORMATS_PNG_PNGLOCAL_H
#define VELLFORMATS_PNG_PNGLOCAL_H

#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <png.h>

#include <cstddef>
#include <cstdio>

namespace PngLocal {

// The text of a string-resource identifier.
Vell::StringBuffer text(unsigned int id);

// The string-resource identifier of a codec property's name (its description is the next one);
// 0 outside the enumeration.
unsigned int nameId(PngFormatCodec::PngIdentifier id);
// The name of a codec property; false, leaving `name` alone, for values outside the enumeration.
bool getPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer& name);
// The names of the library-wide identifiers the codec serves with classes of its own (density,
// transparency, colour); `name` is left alone for any other identifier.
void getPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer& name);
bool isPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer const& name);
bool isPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer const& name);

// libpng's error callback of every codec reader and writer: throws a heap
// Vell::FormatCodecException "Corrupt image file" (kCorruptImageFile) through libpng's frames and
// never returns. After it, libpng promises nothing of the reader or writer but its destruction.
[[noreturn]] void png_handle_error(png_structp png, png_const_charp message);
// Warnings are not failures: libpng has already dealt with what it warns of.
void png_handle_warning(png_structp png, png_const_charp message);
// Installs both on a reader or writer.
void installErrorHandlers(png_structp png, png_infop info);

// What libpng may hold at once for one reader. libpng lets an oversized chunk through with a mere
// warning and then allocates its whole declared length, so a file of a few hundred bytes could
// take gigabytes; beyond the budget its allocations fail, which it reports as an error or, for
// ancillary chunks, by skipping the chunk. Rows of the widest image libpng accepts and its text
// chunks fit well within it.
struct MemoryBudget {
    static constexpr std::size_t kReaderBytes = std::size_t(128) << 20;
    std::size_t left = kReaderBytes;
};

// A libpng reader whose memory comes from the budget, which must outlive it.
png_structp createReader(MemoryBudget* budget, png_error_ptr error, png_error_ptr warning);

// The named regular file opened for reading, or null; pipes and devices are never opened, so
// that no read can block.
std::FILE* openFile(Vell::StringBuffer const& name);

} // namespace PngLocal

#endif
