// The format codec of JPEG images in the JFIF layout.
#ifndef VELLFORMATS_JFIF_JFIFFORMATCODEC_H
#define VELLFORMATS_JFIF_JFIFFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/StringBuffer.h"

#include <cstdint>
#include <cstdio>

// Holds no state: every operation is independent and may run on any thread. Gray, YCbCr, RGB,
// CMYK and YCCK files are read (colour as 32-bit RGB pixels, the fourth byte 255) through
// libjpeg; each test and reader owns its own libjpeg objects. libjpeg's errors come out as
// Vell::FormatCodecException (kCorruptImageFile, or kUnsupportedDataModel for 12-bit samples)
// from the reader; isDecodableFile swallows them.
// Gray and RGB images are written (JfifWriteFile).
class JfifFormatCodec : public Vell::ImageFormatCodec, public Vell::ImageFormatCodecStreamingInterface {
public:
    // The codec's own properties, found by name.
    enum JfifPropertyIdentifier : std::int32_t {
        kJfifComment = 0,
        kJfifProgressiveOutput = 1
    };

    JfifFormatCodec();
    ~JfifFormatCodec() override;

    JfifFormatCodec(JfifFormatCodec const&) = delete;
    JfifFormatCodec& operator=(JfifFormatCodec const&) = delete;

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override;
    // Whether a new file could be made under the name; never touches an existing file.
    bool isValidFileName(Vell::FileSpecifier const& name) const override;
    DecodabilityType getFormatDecodabilityType() const override;
    FormatOrganization getFormatOrganization() const override;
    FrameType getFormatFrameType() const override;
    bool isFormatFeature(FormatFeature feature) const override;
    bool isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                             Vell::StringBuffer* name) const override;
    int getNumExtensions() const override;
    void getExtensionText(int index, Vell::StringBuffer& text) const override;
    bool getFormatName(Vell::StringBuffer& text) const override;
    bool getDescriptionText(Vell::StringBuffer& text) const override;
    bool getCopyrightText(Vell::StringBuffer& text) const override;
    // Reads the markers up to the first scan; the finder is not used. Arithmetic-coded files and
    // files of other than 8-bit samples answer kFormatNotDecodable, files libjpeg fails on
    // kReadFailed.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    // A read file of the named file with its side-file georeference; null for no specifier.
    // The file is opened by the frame.
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file,
                                            Vell::FindFileInterface& finder) const override;
    // A writer of one image to a named file.
    Vell::WriteImageFileInterface* writeImage() const override;
    // A second reader of the same file; null for a stream source, which cannot be read twice
    // independently.
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    // The name of a codec property; false for any other id, leaving `name` alone.
    virtual bool getJfifPropertyName(JfifPropertyIdentifier id, Vell::StringBuffer& name) const;
    // A read file over a stream already open for reading, without side files; null for none.
    Vell::ReadImageFileInterface* openImage(Vell::DataStreamInterface* stream) const override;
    // A writer of one image to a stream open for writing; null for none.
    Vell::WriteImageFileInterface* writeImage(Vell::DataStreamInterface* stream) const override;
};

// The codec contract version this module was built against.
class JfifFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~JfifFormatCodecApiVersion() override;
};

extern "C" Vell::FormatCodecApiVersionInterface* jfifApiVersion();

namespace JfifLocal {

// The one name comparison of the JFIF code: same character type, byte count and bytes.
bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b);

// The named regular file opened for reading, or null; pipes and devices are never opened, so
// that no read can block.
std::FILE* openFile(Vell::StringBuffer const& name);

} // namespace JfifLocal

#endif
