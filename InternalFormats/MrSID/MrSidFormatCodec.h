// The MrSID codec: recognises MrSID files of both generations through the MrSID front reader.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDFORMATCODEC_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"
#include "mrsid/lti_image.h"

// Decodes only. A plain path with the suffix "sid" (any case) is offered to the front reader;
// isDecodableFile never throws and takes no lock.
class MrSidFormatCodec : public Vell::ImageFormatCodec {
public:
    MrSidFormatCodec();
    ~MrSidFormatCodec() override;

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
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    // A MrSidReadFile with the file's side-file georeference; the file is looked into only when
    // the read file is made. Null for a null specifier.
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file, Vell::FindFileInterface& finder) const override;
    Vell::WriteImageFileInterface* writeImage() const override;
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    // The answer for an initialised MrSID image: decodable for the layouts the frame delivers
    // (gray 8 or 16-bit, RGB 8-bit, all unsigned), otherwise a MrSID file this codec cannot
    // decode; locked images are never decodable here.
    static Decodability decodability(DororoDire::LTIImage const& image, bool locked);

private:
    Vell::ReadImageFileInterface* open(Vell::FileSpecifier const* file, Vell::FindFileInterface* finder) const;
};

class MrSidFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~MrSidFormatCodecApiVersion() override;
    int majorVersion() const override;
    int minorVersion() const override;
};

extern "C" Vell::FormatCodecApiVersionInterface* mrsidApiVersion();

#endif
