// The format codec of USGS DEM elevation files.
#ifndef VELL_INTERNALFORMATS_DEM_DEMFORMATCODEC_H
#define VELL_INTERNALFORMATS_DEM_DEMFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"

// Holds no state: every operation is independent and may run on any thread. A DEM opens as two
// frames, its elevations and a gray picture of them, each with the header's georeference and the
// file's side-file georeference. Nothing the codec itself does throws; its read files refuse a
// file whose profiles contradict it (DemReadFile).
class DemFormatCodec : public Vell::ImageFormatCodec {
public:
    DemFormatCodec();
    ~DemFormatCodec() override;

    DemFormatCodec(DemFormatCodec const&) = delete;
    DemFormatCodec& operator=(DemFormatCodec const&) = delete;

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
    // Decodable when record A of the file parses; the finder is not used.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    // One 32-bit float elevation per pixel, of any size an int counts.
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file,
                                            Vell::FindFileInterface& finder) const override;
    // A new DEM writer, the caller's.
    Vell::WriteImageFileInterface* writeImage() const override;
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    // The name of DEM property id 1 to 31; false, leaving `name`, for any other id.
    virtual bool getDemPropertyName(int id, Vell::StringBuffer& name) const;
};

// The codec contract version this module was built against.
class DemFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~DemFormatCodecApiVersion() override;
};

extern "C" Vell::FormatCodecApiVersionInterface* demApiVersion();

#endif
