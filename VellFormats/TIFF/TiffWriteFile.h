// The TIFF codec's writer: one new TIFF file through libtiff, one directory per frame, with GeoTIFF keys and side files.
#ifndef VELLFORMATS_TIFF_TIFFWRITEFILE_H
#define VELLFORMATS_TIFF_TIFFWRITEFILE_H

#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/WriteImageFileInterface.h"

#include <cstdint>
#include <memory>
#include <vector>

class CorrelationPropertySetIterator;
class TiffFormatCodec;
class TiffFormatCodecPropertySetIterator;
struct TiffWriteTarget;
struct tiff;

// Writes a file that did not exist (an existing name, a dangling link too, is refused and never
// touched). Naming the file takes the name at once, with an empty file made exclusively, so a
// second writer naming it is refused. The file is written beside the name and put in place of
// the empty file when the writer closes or stops, and only when it holds a counted frame:
// otherwise the name is given back, and a write that never ends (a killed process) leaves only
// the empty file under the name. What another program writes under the name meanwhile is not
// replaced: the write is dropped. A new file is not flushed to the disk. Each frame is written
// whole, its rows, its side files, then its directory; only then is it counted. Its side files
// are made into outputs of their names (WriterOutput::SideFiles), put in place once the image is
// and dropped when it is not; a later frame's side file of a name replaces an earlier frame's.
// Every libtiff result is checked: a failure stops the writer, which puts in place the counted
// frames as they were, and the writer takes no further frame. Nothing throws but the row source,
// allocation and the side files (FileIOException, naming the file and the reason). Putting the
// file and its side files in place at the close needs no descriptor, memory or room the writer
// does not hold or the image's output does not give back, so only what the system refuses then (a
// rename, a failure reported only as a file closes) can fail there; the answers given, it is told,
// with the name and the system's reason, through the run time's debug output, as is a write that
// fails. One thread at a time.
class TiffWriteFile : public Vell::WriteImageFileInterface {
public:
    // The codec is kept only when it is a TIFF codec.
    explicit TiffWriteFile(Vell::ImageFormatCodec const* codec);
    ~TiffWriteFile() override;

    TiffWriteFile(TiffWriteFile const&) = delete;
    TiffWriteFile& operator=(TiffWriteFile const&) = delete;

    // Null without an open file. Asking for a frame ends any earlier frame that was not written.
    Vell::WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override;
    Vell::ImageFormatCodec const* formatCodec() const override;
    // Takes a name that must not exist yet, a plain path only, making an empty file under it; the
    // image takes its place when the writer closes. Once a name was taken, further names are
    // refused.
    bool setFileName(Vell::FileSpecifier const& file) override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() override;
    Vell::FileSpecifier getClosureSetMember(int index) override;
    // True when the frame was written and counted. Refused, writing nothing: a frame of another
    // writer or an ended one, a frame already written, rows of another size, a layout the
    // writer does not store.
    bool writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows) override;

    int numFramesWritten() const;

private:
    // Ends the file after a failed frame: the counted frames are put in place.
    void abandon();

    Vell::FileSpecifier mFileName;
    TiffFormatCodec const* mCodec;
    std::shared_ptr<TiffWriteTarget> mTarget;
    bool mOpened;
};

// The description of one frame; it sets its tags on the directory being written. Model, bits
// and palette count are fixed once the frame's parameters are applied (by the palette, the
// property calls or the write); dimensions may change until the write.
class TiffWriteFileFrame : public Vell::WriteImageFileFrameInterface {
public:
    ~TiffWriteFileFrame() override;

    TiffWriteFileFrame(TiffWriteFileFrame const&) = delete;
    TiffWriteFileFrame& operator=(TiffWriteFileFrame const&) = delete;

    void setDimensions(int rows, int columns) override;
    void setDataModel(Vell::DataModelAttributes::DataModelType type) override;
    void setBitsPerPixel(int bitsPerPixel) override;
    void setBitsUsedPerPixel(int bits) override;
    void setNumPaletteEntries(int count) override;
    // Three bytes (red, green, blue) for each of the count given before.
    void setPaletteEntries(unsigned char* rgb) override;
    // Null once the frame is ended or written, or when its layout is not one the writer stores.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    bool setProperty(Vell::FormatCodecPropertyInterface const* property) override;
    // Drops every property set so far: the directory goes back to the frame's own parameters.
    void resetProperties() override;
    bool requiredPropertiesSet() const override;

private:
    friend class TiffWriteFile;

    // How the frame's rows are stored: the tags that describe them and what they go through.
    struct StoredLayout {
        bool valid = false;
        std::uint16_t photometric = 0;
        std::uint16_t bitsPerSample = 0;
        std::uint16_t samplesPerPixel = 0;
        bool alpha = false;       // the fourth sample is unassociated alpha
        bool packTo24 = false;    // four-byte pixels keep their first three bytes
        bool packTo4 = false;     // bytes keep their low nibbles, two to a byte
        bool sampleRange = false; // fewer bits used than stored, told by the sample range tags
    };

    TiffWriteFileFrame(std::shared_ptr<TiffWriteTarget> target, unsigned int generation, TiffFormatCodec const* codec,
                       CorrelationPropertySetIterator* correlations, bool lzwAllowed);

    static StoredLayout storedLayout(Vell::DataModelAttributes::DataModelType model, int bits, int used);

    // The frame may still set tags: its writer is open and has not moved on.
    bool isUsable() const;
    tiff* handle() const;
    void touch();
    bool applyParameters();
    bool writeColourMap();
    Vell::FormatCodecPropertySetIterator* buildPropertySet();
    bool setTransparency(Vell::FormatCodecPropertyInterface const& property);
    bool setPhotometric(Vell::FormatCodecPropertyInterface const& property);
    // Stores the rows; false when nothing was written (`refused`) or when writing failed.
    bool writeRows(Vell::RowIteratorInterface& rows, bool& refused);

    TiffFormatCodec const* mCodec;
    std::shared_ptr<TiffWriteTarget> mTarget;
    unsigned int mGeneration;
    std::int32_t mColumns;
    std::int32_t mRows;
    std::int32_t mBitsPerPixel;
    std::int32_t mBitsUsedPerPixel;
    std::int32_t mNumPaletteEntries;
    Vell::DataModelAttributes::DataModelType mDataModel;
    bool mTiled;
    std::unique_ptr<CorrelationPropertySetIterator> mCorrelations;
    std::unique_ptr<TiffFormatCodecPropertySetIterator> mSideFiles;
    bool mLzwAllowed;
    bool mParametersWritten;
    StoredLayout mLayout;
    std::int32_t mStoredBitsUsed;
    bool mInvert;
    bool mWritten;
    std::vector<unsigned char> mPalette;
};

#endif
