// The ECW codec: reads ECW files through an ECW view, writes none.
#ifndef VELL_INTERNALFORMATS_ECW_ECWFORMATCODEC_H
#define VELL_INTERNALFORMATS_ECW_ECWFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"

// With no ECW decoder built in, a file named *.ecw (any case) that exists and is not JPEG 2000
// is recognised (isDecodableFile answers 1) and its frame throws FormatCodecException type 8
// "ECW decoding is not available". Where a decoder is installed (EcwView.h), 1, 3 and 4 band
// files decode and other band counts answer 1.
class EcwFormatCodec : public Vell::ImageFormatCodec {
public:
    EcwFormatCodec();
    ~EcwFormatCodec() override;

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override;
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
    // Never takes the codec mutex; the finder is not used.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file, Vell::FindFileInterface& finder) const override;
    Vell::WriteImageFileInterface* writeImage() const override;
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;
};

class EcwFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~EcwFormatCodecApiVersion() override;
    int majorVersion() const override;
    int minorVersion() const override;
};

extern "C" Vell::FormatCodecApiVersionInterface* ecwApiVersion();

#endif
