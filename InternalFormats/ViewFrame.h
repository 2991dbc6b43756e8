// What the ECW and JPEG 2000 frames have in common: one frame of gray, RGB or RGBA rows with a
// georeference of the file's own and side files behind it.
#ifndef VELL_INTERNALFORMATS_VIEWFRAME_H
#define VELL_INTERNALFORMATS_VIEWFRAME_H

#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>

namespace Vell {
class FormatCodecCorrelation;
} // namespace Vell

namespace InternalFormats {

// Rows top-down, read as whole rows, windows or reduced sizes, never as tiles; no palette.
// 8 bits used give 8-bit gray pixels, 24 and 32 bits RGB in 32-bit pixels.
class ViewFrame : public Vell::ReadImageFileFrameInterface, public Vell::SubSamplingInterface {
public:
    ~ViewFrame() override;
    ViewFrame(ViewFrame const&) = delete;
    ViewFrame& operator=(ViewFrame const&) = delete;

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
    bool canProvideTileSize(int edge, int* provided) const override;
    // Correlation only: the file's own when valid, else the first valid side file's.
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    bool getAvailableResolution(Vell::Size const& region, Vell::Size const& requested, Vell::Size& available,
                                Vell::Size& toRead) override;

protected:
    // Takes over the side-file set (may be null).
    ViewFrame(Vell::FileSpecifier const& file, Vell::FormatCodecPropertySetIterator* sideFiles);

    // The file's own correlation, or null.
    virtual Vell::FormatCodecCorrelation const* fileCorrelation() const = 0;
    // Sets the size and has every side file read for it.
    void setSize(int rows, int columns);
    // Appends the file's correlation when valid.
    void appendFileCorrelation(Vell::FormatCodecPropertySetIterator& set) const;

    Vell::FileSpecifier mFile;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> mSideFiles;
    int mWidth;
    int mHeight;
    int mBitsUsed;
};

} // namespace InternalFormats

#endif
