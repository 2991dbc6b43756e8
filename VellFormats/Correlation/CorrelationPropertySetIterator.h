// The side-file georeference set that every codec builds for an image it reads or writes.
#ifndef VELLFORMATS_CORRELATION_CORRELATIONPROPERTYSETITERATOR_H
#define VELLFORMATS_CORRELATION_CORRELATIONPROPERTYSETITERATOR_H

#include "Vell/FormatCodecPropertySet.h"

#include <cstdint>

namespace Vell {
class FileSpecifier;
class FindFileInterface;
class ImageFormatCodec;
} // namespace Vell

// Read mode holds a world, a resource and a tab correlation, in that order; write mode a world
// and a resource correlation. Every member is present whether or not its file exists: callers
// ask each member's isValid(), never the count. A read frame gives each member (found with
// dynamic_cast to Vell::FormatCodecExternalCorrelation) the image size and then has it read;
// a writer gives each valid member size and bits and then has it write.
class CorrelationPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    // Any value other than kRead acts as kWrite.
    enum Mode : std::int32_t {
        kRead = 0,
        kWrite = 1
    };

    CorrelationPropertySetIterator(Mode mode, Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& image,
                                   Vell::FindFileInterface* finder);
    // A null image names no file: every member is invalid.
    CorrelationPropertySetIterator(Mode mode, Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const* image,
                                   Vell::FindFileInterface* finder);
    ~CorrelationPropertySetIterator() override;
};

#endif
