// The one frame of a MrSID file: data model, size, reduced resolutions, rows and properties.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDREADFILEFRAME_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDREADFILEFRAME_H

#include "Vell/DataModel.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>

class CorrelationPropertySetIterator;

namespace DororoDire {
class LTIImage;
class LTIImageStage;
} // namespace DororoDire

// Rows top-down, read whole, by window or at reduced sizes, never as tiles; no palette.
//
// The frame refers to the read file's reader, which must outlive it and its row iterators.
// Row iterators are built under the process-wide codec mutex.
class MrSidReadFileFrame : public Vell::ReadImageFileFrameInterface, public Vell::SubSamplingInterface {
public:
    // How the frame delivers an image's pixels.
    struct Layout {
        Vell::DataModelAttributes::DataModelType dataModel;
        Vell::DataModelAttributes::BitsPerPixel bitsPerPixel;
        int bitsUsed;
        int pixelBits;
    };
    // The layout of an initialised image: gray of unsigned 8 bits (8-bit gray model), gray of
    // unsigned 16 bits (plain 16-bit data), RGB of unsigned 8 bits (32-bit RGB, 24 bits used).
    // False for any other image, and for one wider or taller than the int range.
    static bool layoutOf(DororoDire::LTIImage const& image, Layout& layout);

    // Takes over the side-file set (may be null) and has each side file read for the image's
    // size. The stage must have a layout (layoutOf); others throw FormatCodecException type 10.
    // Nothing is decoded: a window costs what it holds once it is read, whatever the image claims.
    MrSidReadFileFrame(DororoDire::LTIImageStage* stage, CorrelationPropertySetIterator* set);
    ~MrSidReadFileFrame() override;
    MrSidReadFileFrame(MrSidReadFileFrame const&) = delete;
    MrSidReadFileFrame& operator=(MrSidReadFileFrame const&) = delete;

    // Whole rows, windows and reduced sizes.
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
    // A MrSidRowIteratorUC over the whole image.
    Vell::RowIteratorInterface* getRowIterator() override;
    bool canProvideTileSize(int edge, int* provided) const override;
    // The file's correlation when valid, the sample format of 16-bit gray, then every valid
    // side-file correlation.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    // Correlation: the file's own when valid, else the first valid side file's, else null.
    // Sample format: unsigned for 16-bit gray, else null. Anything else: null.
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    // Sizes (width, height) of the halvings of `full` down to the image's coarsest level, chosen
    // by the heights alone: a height ratio of exactly 2^k gives `wanted` twice, one between
    // 2^(k-1) and 2^k gives full / 2^k and full / 2^(k-1). At or above `full` either way: `full`
    // twice; beyond the coarsest level, or a wanted size of no pixels: the coarsest level twice.
    // Levels that would leave no pixel are not offered. Always true.
    bool getAvailableResolution(Vell::Size const& full, Vell::Size const& wanted, Vell::Size& lower,
                                Vell::Size& upper) override;

    // The same sizes for a frame whose coarsest level is `coarsestLevel`.
    static void availableResolution(Vell::Size const& full, Vell::Size const& wanted, int coarsestLevel,
                                    Vell::Size& lower, Vell::Size& upper);

private:
    std::unique_ptr<CorrelationPropertySetIterator> mSideFiles;
    Layout mLayout;
    DororoDire::LTIImageStage* mStage;
    int mWidth;
    int mHeight;
};

#endif
