// The JPEG 2000 codec: reads JP2 files and bare codestreams over OpenJPEG.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000FORMATCODEC_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000FORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"

// Files of 1, 3 or 4 bands decode (isDecodableFile 0); JPEG 2000 files of other band counts
// are recognised but not delivered (1). It takes no lock: frames and iterators decode with
// decoders of their own.
class Jpeg2000FormatCodec : public Vell::ImageFormatCodec {
public:
    // The class adds no data members, so its methods work from their arguments alone and a change
    // that stores something here would need a lock of its own.
    Jpeg2000FormatCodec();
    ~Jpeg2000FormatCodec() override;

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override;
    // Touches the disk: it briefly creates a file under the name, so the answer depends on the
    // directory's permissions and holds only for that moment.
    bool isValidFileName(Vell::FileSpecifier const& name) const override;
    DecodabilityType getFormatDecodabilityType() const override;
    FormatOrganization getFormatOrganization() const override;
    FrameType getFormatFrameType() const override;
    bool isFormatFeature(FormatFeature feature) const override;
    bool isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                             Vell::StringBuffer* name) const override;
    // The count and getExtensionText go together: valid indices run from 0 to one less than this.
    int getNumExtensions() const override;
    void getExtensionText(int index, Vell::StringBuffer& text) const override;
    bool getFormatName(Vell::StringBuffer& text) const override;
    bool getDescriptionText(Vell::StringBuffer& text) const override;
    bool getCopyrightText(Vell::StringBuffer& text) const override;
    // Has a third answer, kNotThisFormat, for files that cannot be opened or are not recognised.
    // The finder is not used.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file, Vell::FindFileInterface& finder) const override;
    Vell::WriteImageFileInterface* writeImage() const override;
    // Null when the given reader is null or has no file name.
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;
};

class Jpeg2000FormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~Jpeg2000FormatCodecApiVersion() override;
    int majorVersion() const override;
    int minorVersion() const override;
};

// C linkage keeps the symbol's name unmangled, so it can be found by that plain name.
extern "C" Vell::FormatCodecApiVersionInterface* jpeg2000ApiVersion();

#endif
