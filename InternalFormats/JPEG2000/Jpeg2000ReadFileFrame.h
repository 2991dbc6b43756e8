// The one frame of a JPEG 2000 file: size, layout, georeference, texts and row iterators.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILEFRAME_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILEFRAME_H

#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/ViewFrame.h"

#include <memory>

class Jpeg2000Correlation;
class Jpeg2000StringProperty;

// 1 band: 8-bit gray; 3 or 4 bands: RGB rows of 4 bytes a pixel, the fourth 255 (a fourth band
// is not read). Samples of other widths are brought to 8 bits. The frame keeps no decoder: each
// row iterator decodes on its own, so iterators of one frame may read on different threads. They
// read through the descriptor the frame parsed (never opening the file's name again): a file
// renamed over or removed reads as it was, and once the file behind the descriptor no longer has
// its identity at opening (Vell::FileStamp) every read throws type 8. A file that did not
// open, has changed since, has another band count, is too small for the packets its headers
// promise, or has a tile whose decoding would lay out more than a decode may take, throws
// FormatCodecException type 8 from the constructor.
class Jpeg2000ReadFileFrame : public InternalFormats::ViewFrame {
public:
    // `input` is the file as its read file opened it (null: it did not open). Takes over the
    // side-file set (may be null).
    Jpeg2000ReadFileFrame(Vell::FileSpecifier const& file, std::shared_ptr<Jpeg2000::InputFile const> input,
                          Vell::FormatCodecPropertySetIterator* sideFiles);
    ~Jpeg2000ReadFileFrame() override;

    Vell::RowIteratorInterface* getRowIterator() override;
    // The file's correlation, its datum and projection texts, then every valid side-file
    // correlation; a set, possibly empty, always.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;

protected:
    Vell::FormatCodecCorrelation const* fileCorrelation() const override;

private:
    std::shared_ptr<Jpeg2000::InputFile const> mInput;
    std::unique_ptr<Jpeg2000Correlation> mCorrelation;
    std::unique_ptr<Jpeg2000StringProperty> mDatum;
    std::unique_ptr<Jpeg2000StringProperty> mProjection;
    Jpeg2000::Layout mLayout;
};

#endif
