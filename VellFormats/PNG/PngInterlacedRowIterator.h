// The rows of an Adam7-interlaced PNG image, decoded whole by libpng.
#ifndef VELLFORMATS_PNG_PNGINTERLACEDROWITERATOR_H
#define VELLFORMATS_PNG_PNGINTERLACEDROWITERATOR_H

#include "Vell/DataBuffer.h"
#include "VellFormats/PNG/PngRowIterator.h"

#include <vector>

// Holds the whole decoded image (height x rowBytes) from beginReadingRows to its deletion. An
// image one buffer cannot hold is refused at construction, before anything is allocated.
class PngInterlacedRowIterator : public PngRowIteratorBase {
public:
    PngInterlacedRowIterator(std::shared_ptr<PngDecoder> decoder, Vell::DataModelAttributes::DataModelType model);
    ~PngInterlacedRowIterator() override;

    void getRow(Vell::DataBuffer* row) override;
    bool incrementRowPointer() override;
    // Decodes every pass; once only.
    void beginReadingRows() override;
    void doneReadingRows() override;

private:
    Vell::DataBuffer mImage;
    std::vector<unsigned char*> mRowPointers;
};

#endif
