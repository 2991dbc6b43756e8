// The JFIF codec's writer: one JPEG image to a named file or a caller's stream, through libjpeg.
#ifndef VELLFORMATS_JFIF_JFIFWRITEFILE_H
#define VELLFORMATS_JFIF_JFIFWRITEFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/WriteImageFileInterface.h"

#include <memory>

#include <jpeglib.h>

class CorrelationPropertySetIterator;
class JfifFormatCodec;
class JfifPropertySetIterator;

namespace Vell {
class DataStreamInterface;
}

namespace WriterOutput {
class SideFiles;
}

// One write file writes one image. libjpeg's errors and a refused stream write raise
// Vell::FormatCodecException out of writeImageFileFrame, as does a named file that cannot be
// created ("Cannot create output file", with the name and the system's reason); a named file
// without room for it, or that refuses a write or cannot be put in place, raises
// Vell::FileIOException (kWriteError, likewise told). A named file takes only a whole image: a
// failed write leaves it as it was (see WriterOutput::File). The frame's side files are made
// with it and take their names only once the image has (WriterOutput::SideFiles): one refused
// raises FileIOException (kWriteError) naming it and the reason, and the image is not written;
// one that cannot be put in place after the image raises likewise. The file and libjpeg's objects
// are released on every exit. One thread at a time.
class JfifWriteFile : public Vell::WriteImageFileInterface {
public:
    explicit JfifWriteFile(JfifFormatCodec const& codec);
    // The stream is borrowed; it must be open for writing and outlive the write file.
    JfifWriteFile(JfifFormatCodec const& codec, Vell::DataStreamInterface* stream);
    ~JfifWriteFile() override;

    JfifWriteFile(JfifWriteFile const&) = delete;
    JfifWriteFile& operator=(JfifWriteFile const&) = delete;

    // For a named file, the side-file set is bound to the name held now: name the file first.
    Vell::WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override;
    Vell::ImageFormatCodec const* formatCodec() const override;
    // Keeps a plain path (nothing is opened until the write); other kinds answer false.
    bool setFileName(Vell::FileSpecifier const& file) override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() override;
    Vell::FileSpecifier getClosureSetMember(int index) override;
    // True once the whole image is written. False, writing nothing and not beginning the rows:
    // a second image, a frame of another codec, no rows, rows of another size than the frame, a
    // frame without model or size, rows narrower than the model's pixels.
    bool writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows) override;

private:
    JfifFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    Vell::DataStreamInterface* mStream;
    bool mWritten;
    bool mIsStream;
};

// The description of the image: size, gray or RGB, and the properties set after the data model.
class JfifWriteFileFrame : public Vell::WriteImageFileFrameInterface {
public:
    // Takes the side-file set (null for a stream writer).
    JfifWriteFileFrame(JfifFormatCodec const& codec, CorrelationPropertySetIterator* correlations);
    ~JfifWriteFileFrame() override;

    JfifWriteFileFrame(JfifWriteFileFrame const&) = delete;
    JfifWriteFileFrame& operator=(JfifWriteFileFrame const&) = delete;

    void setDimensions(int rows, int columns) override;
    // Gray and RGB are taken; every call drops the properties set so far.
    void setDataModel(Vell::DataModelAttributes::DataModelType type) override;
    // Only checks: 8 for gray, 32 for RGB (24 or 32 used); others throw "Invalid bits used per
    // pixel" (kInvalidBitsPerPixel).
    void setBitsPerPixel(int bitsPerPixel) override;
    void setBitsUsedPerPixel(int bits) override;
    // JPEG has no palette: both throw "Invalid parameter" (kInvalidParameter).
    void setNumPaletteEntries(int count) override;
    void setPaletteEntries(unsigned char* bytes) override;
    // Density, quality, a comment, progressive output and the side files, to edit and set.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    // Appends a copy; a second density is kept beside the first.
    bool setProperty(Vell::FormatCodecPropertyInterface const* property) override;
    void resetProperties() override;
    bool requiredPropertiesSet() const override;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // 0 not set, 1 gray, 2 RGB: libjpeg's colour-space code.
    int colorKind() const { return mColorKind; }
    // Sets the compressor's parameters.
    void inscribeParameters(jpeg_compress_struct* cinfo);
    // Makes the side files among the properties, to take their names with the image.
    void makeSideFiles(WriterOutput::SideFiles& sideFiles);
    // One comment segment per comment property, in order; after jpeg_start_compress.
    void addComments(jpeg_compress_struct* cinfo);

private:
    JfifFormatCodec const& mCodec;
    int mWidth;
    int mHeight;
    int mColorKind;
    std::unique_ptr<CorrelationPropertySetIterator> mCorrelations;
    std::unique_ptr<JfifPropertySetIterator> mProperties;
};

#endif
