// The PNG codec's writer: one image to a named file or a caller's stream, through libpng.
#ifndef VELLFORMATS_PNG_PNGWRITEFILE_H
#define VELLFORMATS_PNG_PNGWRITEFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/WriteImageFileInterface.h"

#include <png.h>

#include <memory>
#include <vector>

class CorrelationPropertySetIterator;
class PngFormatCodec;
class PngPropertySetIterator;

namespace Vell {
class DataStreamInterface;
}

// One write file writes one image. libpng's errors and a refused stream write raise
// Vell::FormatCodecException out of writeImageFileFrame, as does a named file that cannot be
// created ("Cannot create output file", with the name and the system's reason); a named file
// without room for it, or that refuses a write or cannot be put in place, raises
// Vell::FileIOException (kWriteError, likewise told). A named file takes only a whole image: a
// failed write leaves it as it was (see WriterOutput::File). The frame's side files are made
// with it and take their names only once the image has (WriterOutput::SideFiles): one refused
// raises FileIOException (kWriteError) naming it and the reason, and the image is not written;
// one that cannot be put in place after the image raises likewise. The file and libpng's objects
// are released on every exit. One thread at a time.
class PngWriteFile : public Vell::WriteImageFileInterface {
public:
    explicit PngWriteFile(PngFormatCodec const& codec);
    // The stream is borrowed; it must be open for writing and outlive the write file.
    PngWriteFile(PngFormatCodec const& codec, Vell::DataStreamInterface* stream);
    ~PngWriteFile() override;

    PngWriteFile(PngWriteFile const&) = delete;
    PngWriteFile& operator=(PngWriteFile const&) = delete;

    // For a named file, the side-file set is bound to the name held now: name the file first.
    Vell::WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override;
    Vell::ImageFormatCodec const* formatCodec() const override;
    // Keeps a plain path (nothing is opened until the write); other kinds answer false.
    bool setFileName(Vell::FileSpecifier const& file) override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() override;
    Vell::FileSpecifier getClosureSetMember(int index) override;
    // True once the whole image is written. False, writing nothing and not beginning the rows:
    // a second image, a frame of another codec, no rows, rows of another size than the frame, an
    // incomplete frame, rows shorter than the frame's pixels need.
    bool writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows) override;

    // libpng's output callbacks for a stream; public for libpng only.
    static void stream_write_data(png_structp png, png_bytep data, png_size_t length);
    static void stream_flush_data(png_structp png);

private:
    PngFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    Vell::DataStreamInterface* mStream;
    bool mWritten;
    bool mIsStream;
};

// The description of the image. Input rows are as the reader delivers them: RGB four bytes a
// pixel, gray and palette a byte a sample, bitonal packed a bit a pixel with 1 for black.
class PngWriteFileFrame : public Vell::WriteImageFileFrameInterface {
public:
    // Takes the side-file set (null for a stream writer).
    PngWriteFileFrame(PngFormatCodec const& codec, CorrelationPropertySetIterator* correlations);
    ~PngWriteFileFrame() override;

    PngWriteFileFrame(PngWriteFileFrame const&) = delete;
    PngWriteFileFrame& operator=(PngWriteFileFrame const&) = delete;

    void setDimensions(int rows, int columns) override;
    // Every call drops the properties set so far.
    void setDataModel(Vell::DataModelAttributes::DataModelType type) override;
    void setBitsPerPixel(int bitsPerPixel) override;
    void setBitsUsedPerPixel(int bits) override;
    // Up to 256 entries; more, or fewer than 0, throw "Invalid parameter" (kInvalidParameter).
    void setNumPaletteEntries(int count) override;
    void setPaletteEntries(unsigned char* bytes) override;
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    bool setProperty(Vell::FormatCodecPropertyInterface const* property) override;
    void resetProperties() override;
    bool requiredPropertiesSet() const override;

    // The PNG colour type the model and bits give before the properties are seen; -1 unset.
    int colorType() const;
    // Sets the header, palette and chunks of the properties on a new writer; answers the colour
    // type written.
    int getPngStructures(png_structp png, png_infop info);

private:
    friend class PngWriteFile;

    PngFormatCodec const& mCodec;
    int mWidth;
    int mHeight;
    int mBitsPerPixel;
    int mBitsUsed;
    Vell::DataModelAttributes::DataModelType mModel;
    bool mModelSet;
    int mPaletteCount;
    std::vector<png_color> mPalette;
    std::unique_ptr<PngPropertySetIterator> mProperties;
    std::unique_ptr<CorrelationPropertySetIterator> mCorrelations;
};

#endif
