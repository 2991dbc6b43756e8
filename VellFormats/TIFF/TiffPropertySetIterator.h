// The property set of one TIFF directory, for reading a frame or for what a writer may set.
#ifndef VELLFORMATS_TIFF_TIFFPROPERTYSETITERATOR_H
#define VELLFORMATS_TIFF_TIFFPROPERTYSETITERATOR_H

#include "Vell/FormatCodecPropertySet.h"

struct tiff;

class TiffFormatCodecPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    TiffFormatCodecPropertySetIterator();
    explicit TiffFormatCodecPropertySetIterator(int capacity);
    TiffFormatCodecPropertySetIterator(TiffFormatCodecPropertySetIterator const& other);
    ~TiffFormatCodecPropertySetIterator() override;
};

// A new set (never null, the caller's) describing the handle's current directory, which the
// handle stays on. Reading, it holds what the directory says. Writing, it holds what a writer
// may set, with defaults where the handle has nothing yet and without page information; it
// reserves the handle's write buffer when a single strip fits and sets no tag. LZW is offered
// only when `lzwEnabled`.
TiffFormatCodecPropertySetIterator* createTiffIterator(tiff* handle, bool lzwEnabled, bool forWriting);

#endif
