// The format codec of PNG files.
#ifndef VELLFORMATS_PNG_PNGFORMATCODEC_H
#define VELLFORMATS_PNG_PNGFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/StringBuffer.h"

#include <cstdint>

// Holds no state: every operation is independent and may run on any thread, and each test and
// reader owns its own libpng objects. Every colour type and bit depth is read (as bitonal, 8-bit
// gray, palette or 32-bit RGB rows); libpng's errors come out of the reader as
// Vell::FormatCodecException (kCorruptImageFile), while isDecodableFile swallows them. Gray,
// palette, bitonal, RGB and RGBA images are written (PngWriteFile).
class PngFormatCodec : public Vell::ImageFormatCodec, public Vell::ImageFormatCodecStreamingInterface {
public:
    // The codec's own properties, found by name.
    enum PngIdentifier : std::int32_t {
        kPngGamma = 0,
        kPngPhysicalScale = 1,
        kPngPageOffset = 2,
        kPngSrgbIntent = 3,
        kPngHistogram = 4,
        kPngGraySignificantBits = 5,
        kPngAuthor = 6,
        kPngDescription = 7,
        kPngCopyright = 8,
        kPngCreationTime = 9,
        kPngSoftware = 10,
        kPngDisclaimer = 11,
        kPngWarning = 12,
        kPngSource = 13,
        kPngComment = 14,
        kPngTitle = 15,
        kPngInterlacing = 16
    };

    PngFormatCodec();
    ~PngFormatCodec() override;

    PngFormatCodec(PngFormatCodec const&) = delete;
    PngFormatCodec& operator=(PngFormatCodec const&) = delete;

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override;
    // Whether a new file could be made under the name; never touches an existing file.
    bool isValidFileName(Vell::FileSpecifier const& name) const override;
    DecodabilityType getFormatDecodabilityType() const override;
    FormatOrganization getFormatOrganization() const override;
    FrameType getFormatFrameType() const override;
    bool isFormatFeature(FormatFeature feature) const override;
    // Compression, density, transparency, correlation and colour by identifier; the codec's own
    // properties (kCodecSpecific) by name.
    bool isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                             Vell::StringBuffer* name) const override;
    int getNumExtensions() const override;
    void getExtensionText(int index, Vell::StringBuffer& text) const override;
    bool getFormatName(Vell::StringBuffer& text) const override;
    bool getDescriptionText(Vell::StringBuffer& text) const override;
    // libpng's copyright text.
    bool getCopyrightText(Vell::StringBuffer& text) const override;
    // Reads the signature and the chunks before the image data; the finder is not used. A file
    // whose header libpng cannot read answers kReadFailed.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    // A read file of the named file with its side-file georeference, the header already read;
    // null for no specifier. A file that cannot be opened gives a read file without frames; a
    // header libpng cannot read raises Vell::FormatCodecException (kCorruptImageFile).
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file,
                                            Vell::FindFileInterface& finder) const override;
    // A writer of one image to a named file.
    Vell::WriteImageFileInterface* writeImage() const override;
    // A second reader of the file the read file names.
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    // True for every identifier of the enumeration.
    virtual bool isSupportedProperty(PngIdentifier id) const;
    // The name of a codec property; false for any other value, leaving `name` alone.
    virtual bool getPngPropertyName(PngIdentifier id, Vell::StringBuffer& name) const;
    // A read file over a stream already open for reading, without side files; null for none. The
    // read file closes the stream when it is deleted.
    Vell::ReadImageFileInterface* openImage(Vell::DataStreamInterface* stream) const override;
    // A writer of one image to a stream open for writing; null for none.
    Vell::WriteImageFileInterface* writeImage(Vell::DataStreamInterface* stream) const override;
};

// The codec contract version this module was built against.
class PngFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~PngFormatCodecApiVersion() override;
};

extern "C" Vell::FormatCodecApiVersionInterface* pngApiVersion();

#endif
