// The one frame of a JPEG file: header, data model, density, comments, side files and row iterators.
#ifndef VELLFORMATS_JFIF_JFIFREADFILEFRAME_H
#define VELLFORMATS_JFIF_JFIFREADFILEFRAME_H

#include "Vell/ReadImageFileInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/JFIF/JfifProperties.h"

#include <cstdio>
#include <memory>

namespace Vell {
class DataStreamInterface;
}
class CorrelationPropertySetIterator;
class JfifDecompressor;

// Built with the header read, or empty (height and width -1, model 0, no side-file property) when
// its file cannot be opened. Gray files give 8-bit gray rows; YCbCr, RGB, CMYK and YCCK files
// 32-bit RGB rows; other colour spaces model 0 and no rows. The first row iterator takes the
// decompressor the frame read the header with; each later one reads the source again from its
// start, so iterators are used one after the other. The frame and its file or stream must outlive
// its iterators.
class JfifReadFileFrame : public Vell::ReadImageFileFrameInterface {
public:
    // Reads the named file; the side-file set (may be null) is borrowed, told the image's size
    // and density, and read. libjpeg's errors raise Vell::FormatCodecException (kCorruptImageFile),
    // and so does a header announcing more blocks than the file's bytes could code (a stream is
    // held to its size only when it can seek).
    JfifReadFileFrame(Vell::StringBuffer const& fileName, CorrelationPropertySetIterator* correlations);
    // Reads a stream open for reading, borrowed; a null stream gives an empty frame.
    explicit JfifReadFileFrame(Vell::DataStreamInterface* stream);
    ~JfifReadFileFrame() override;

    JfifReadFileFrame(JfifReadFileFrame const&) = delete;
    JfifReadFileFrame& operator=(JfifReadFileFrame const&) = delete;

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
    // A new iterator, the caller's. An empty frame raises Vell::FormatCodecException
    // (kInvalidFrameAttributes); a source that no longer reads as a JPEG, kCorruptImageFile; a
    // colour space without rows, kUnsupportedDataModel.
    Vell::RowIteratorInterface* getRowIterator() override;
    bool canProvideTileSize(int edge, int* provided) const override;
    // Density and comments, then each valid side-file correlation.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    // Density (kDensity) or the first valid side-file correlation (kCorrelation).
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;

private:
    struct CloseFile {
        void operator()(std::FILE* file) const;
    };

    std::unique_ptr<JfifDecompressor> createCInfo();
    // Raises Vell::FormatCodecException (kCorruptImageFile) when a source of that many bytes
    // (-1: not known) cannot hold the image the header announces.
    void refuseImageLargerThan(long long sourceBytes);
    void initializeJpeg();

    Vell::StringBuffer mFileName;
    CorrelationPropertySetIterator* mCorrelations;
    int mHeight;
    int mWidth;
    Vell::DataModelAttributes::DataModelType mModel;
    Vell::DataModelAttributes::BitsPerPixel mBitsPerPixel;
    int mBitsUsed;
    JfifPropertySetIterator mProperties;
    // The decompressor reads through the file: declared after it, so destroyed before it.
    std::unique_ptr<std::FILE, CloseFile> mFile;
    Vell::DataStreamInterface* mStream;
    std::unique_ptr<JfifDecompressor> mDecompressor;
};

#endif
