// The one frame of a PNG file: header, data model, palette, chunk properties, side files and row iterators.
#ifndef VELLFORMATS_PNG_PNGREADFILEFRAME0_H
#define VELLFORMATS_PNG_PNGREADFILEFRAME0_H

#include "Vell/ReadImageFileInterface.h"
#include "Vell/StringBuffer.h"

#include <cstdint>
#include <vector>

class CorrelationPropertySetIterator;
class PngReadFile;

// Gray images of 1 bit read as bitonal rows, other gray images (with their alpha dropped) as
// 8-bit gray, palette images as one index a byte, RGB and RGBA images as 32-bit RGB with alpha
// (255, or 0 for the tRNS colour). The side-file set (may be null) is borrowed from the read
// file, told the image's size and read. The read file must outlive the frame, and the frame its
// iterators.
class PngReadFileFrame0 : public Vell::ReadImageFileFrameInterface {
public:
    // Raises Vell::FormatCodecException "Unable to read PNG IHDR" (kCorruptImageFile) when the
    // header values cannot be had, and kCorruptImageFile when the image is larger than the
    // source's bytes could inflate to (a stream is held to its size only when it can seek).
    PngReadFileFrame0(PngReadFile& file, CorrelationPropertySetIterator* correlations);
    ~PngReadFileFrame0() override;

    PngReadFileFrame0(PngReadFileFrame0 const&) = delete;
    PngReadFileFrame0& operator=(PngReadFileFrame0 const&) = delete;

    bool isSupportedAccessMethod(AccessMethod method) const override;
    int index() const override;
    void dimensions(int& rows, int& columns) const override;
    Vell::DataModelAttributes::DataModelType dataModel() const override;
    Vell::DataModelAttributes::BitsPerPixel bitsPerPixel() const override;
    int bitsUsedPerPixel() const override;
    Vell::DataModelAttributes::DataType dataType() const override;
    Vell::DataModelAttributes::BitFields bitFields() const override;
    Vell::Orientation dataOrientation() override;
    int numPaletteEntries() override;
    void getPaletteEntries(int count, unsigned char* bytes) override;
    // A new iterator, the caller's: Adam7 images are decoded whole on beginReadingRows, others row
    // by row. An interlaced image larger than one buffer can hold, or a source that cannot be read
    // again, raises kCorruptImageFile.
    Vell::RowIteratorInterface* getRowIterator() override;
    bool canProvideTileSize(int edge, int* provided) const override;
    // The chunk properties, then each valid side-file correlation.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    // Density (both values above 0), colour (bKGD), transparency (RGBA or tRNS) and correlation.
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    // The names of density, colour, transparency and of the codec's properties but interlacing.
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;

private:
    PngReadFile& mFile;
    CorrelationPropertySetIterator* mCorrelations;
    std::uint32_t mWidth;
    std::uint32_t mHeight;
    int mBitDepth;
    int mChannels;
    int mColorType;
    int mInterlace;
    Vell::DataModelAttributes::DataModelType mModel;
    std::vector<unsigned char> mPalette;
};

#endif
