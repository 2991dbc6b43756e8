// The one frame of an ECW file: size, layout, georeference and row iterators.
#ifndef VELL_INTERNALFORMATS_ECW_ECWREADFILEFRAME_H
#define VELL_INTERNALFORMATS_ECW_ECWREADFILEFRAME_H

#include "InternalFormats/ViewFrame.h"

#include <cstdio>
#include <memory>

class EcwCorrelation;

// 1 band: 8-bit gray; 3 bands: RGB rows of 4 bytes a pixel, the fourth 255; 4 bands: RGBA.
// Built under the codec mutex (EcwReadFile::getFrame); a file that does not open as ECW, or has
// another band count, throws FormatCodecException type 8 from the constructor.
class EcwReadFileFrame : public InternalFormats::ViewFrame {
public:
    // Takes over the side-file set (may be null).
    EcwReadFileFrame(Vell::FileSpecifier const& file, Vell::FormatCodecPropertySetIterator* sideFiles);
    ~EcwReadFileFrame() override;

    // Opens the iterator's own view under the codec mutex.
    Vell::RowIteratorInterface* getRowIterator() override;
    // The file's correlation, then every valid side-file correlation; null when there is none.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;

protected:
    Vell::FormatCodecCorrelation const* fileCorrelation() const override;

private:
    std::unique_ptr<EcwCorrelation> mCorrelation;
    std::FILE* mHandle;
};

#endif
