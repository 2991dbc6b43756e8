// The JPEG 2000 writer: a write file that writes one frame once, and the frame's description.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000WRITEFILE_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000WRITEFILE_H

#include "InternalFormats/JPEG2000/Jpeg2000Compressor.h"
#include "InternalFormats/JPEG2000/Jpeg2000Correlation.h"
#include "Vell/FileSpecifier.h"
#include "Vell/WriteImageFileInterface.h"

#include <memory>

class Jpeg2000FormatCodec;

namespace Vell {
class FormatCodecExternalCorrelation;
} // namespace Vell

namespace WriterOutput {
class SideFiles;
}

// Writes to a plain path only. writeImageFileFrame answers false, doing nothing, after the file
// was written (whether that write succeeded or not), for a frame of another codec or without
// rows. Before anything is written it refuses, with Vell::FormatCodecException*: a frame
// without data model ("Unsupported data model", type 7) or with bits that do not fit it
// ("Invalid bits used per pixel", type 7), a frame without size (type 0), and rows whose
// numColumns, numRows or rowBytes do not match the frame ("RowIterator-Set Parameters
// mismatch", type 3). Side files are made first, then the image, whose failure throws
// Vell::FileIOException* (type 5) and leaves the name as it was: an earlier file untouched, or
// no file. The side files take their names only once the image has (WriterOutput::SideFiles):
// one refused or not put in place raises Vell::FileIOException* (type 5) naming it and the
// reason, and the old side files stay as they were. One thread at a time.
class Jpeg2000WriteFile : public Vell::WriteImageFileInterface {
public:
    explicit Jpeg2000WriteFile(Jpeg2000FormatCodec const& codec);
    ~Jpeg2000WriteFile() override;

    Jpeg2000WriteFile(Jpeg2000WriteFile const&) = delete;
    Jpeg2000WriteFile& operator=(Jpeg2000WriteFile const&) = delete;

    // Over the side-file set of the name set; null until a name is set.
    Vell::WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override;
    Vell::ImageFormatCodec const* formatCodec() const override;
    // Stores a plain path (nothing is created yet); false, changing nothing, for any other kind.
    bool setFileName(Vell::FileSpecifier const& file) override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() override;
    Vell::FileSpecifier getClosureSetMember(int index) override;
    // True once the file is written.
    bool writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows) override;

private:
    Jpeg2000FormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    bool mNamed;
    bool mWritten;
};

// The description of the frame to write. Properties: the compression (identifier 2), the
// georeference (7: a Jpeg2000Correlation places the file, side-file correlations write their
// files) and the datum and projection texts (5); the latest of a kind counts.
class Jpeg2000WriteFileFrame : public Vell::WriteImageFileFrameInterface {
public:
    // Takes over the side-file set in write mode of the file to be written.
    explicit Jpeg2000WriteFileFrame(Vell::FormatCodecPropertySetIterator* sideFiles);
    ~Jpeg2000WriteFileFrame() override;

    Jpeg2000WriteFileFrame(Jpeg2000WriteFileFrame const&) = delete;
    Jpeg2000WriteFileFrame& operator=(Jpeg2000WriteFileFrame const&) = delete;

    void setDimensions(int rows, int columns) override;
    // Gray (3) and RGB (1); others throw "Unsupported data model" (type 7).
    void setDataModel(Vell::DataModelAttributes::DataModelType type) override;
    // 8 for gray, 32 for RGB; others throw "Invalid bits used per pixel" (type 7).
    void setBitsPerPixel(int bitsPerPixel) override;
    // 8 for gray, 24 or 32 for RGB; others throw "Invalid bits used per pixel" (type 7).
    void setBitsUsedPerPixel(int bits) override;
    // No palettes: both throw "Invalid parameter" (type 6).
    void setNumPaletteEntries(int count) override;
    void setPaletteEntries(unsigned char* bytes) override;
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    // Keeps copies of compressions, valid correlations and texts, passes over other kinds
    // (true); false for a null property.
    bool setProperty(Vell::FormatCodecPropertyInterface const* property) override;
    void resetProperties() override;
    bool requiredPropertiesSet() const override;

    // Throws as the setters do unless data model and bits were set and fit each other, and
    // type 0 unless both dimensions are positive.
    void checkComplete() const;
    int rows() const { return mHeight; }
    int columns() const { return mWidth; }
    // Bytes of one pixel in the rows to write: 1 for gray, 4 for RGB.
    int pixelBytes() const;

    // Fills `info` from the frame and its properties. Always true.
    bool inscribeParameters(Jpeg2000WriteInfo& info);
    // Makes the valid side-file correlations that name this file's side files, told the image's
    // size and bits; others (another image's side files) are passed over.
    void makeSideFiles(WriterOutput::SideFiles& sideFiles);

private:
    bool isOwnSideFile(Vell::FormatCodecExternalCorrelation const& side);

    int mWidth;
    int mHeight;
    int mDataModel;   // -1 until set
    int mBitsPerPixel;
    int mBitsUsed;
    Jpeg2000Correlation mDefaultCorrelation;
    std::unique_ptr<Jpeg2000PropertySetIterator> mProperties;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> mSideFiles;
};

#endif
