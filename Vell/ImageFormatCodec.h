#ifndef VELL_IMAGEFORMATCODEC_H
#define VELL_IMAGEFORMATCODEC_H

#include "Vell/FormatCodecPropertyInterface.h"

#include <cstdint>

namespace Vell {

class DataModelAttributes;
class DataStreamInterface;
class FileSpecifier;
class FindFileInterface;
class ReadImageFileInterface;
class Size;
class StringBuffer;
class WriteImageFileInterface;

// One format: recognises, opens and writes its files. Codecs are made once and registered
// with the session; their operations may be called by anyone at any time.
class ImageFormatCodec {
public:
    enum Capability : std::int32_t {
        kDecode = 0x01,
        kEncode = 0x10
    };
    enum FormatFeature : std::int32_t {
        kFeature0 = 0,
        kFeature1 = 1,
        kFeature2 = 2,
        kFeature3 = 3,
        kFeature4 = 4,
        kFeature5 = 5,
        kStreaming = 6
    };
    enum DecodabilityType : std::int32_t {
        kByContent = 0,
        kLastResort = 1
    };
    enum Decodability : std::int32_t {
        kDecodable = 0,
        kFormatNotDecodable = 1,
        kNotThisFormat = 2,
        kReadFailed = 3
    };
    enum FormatOrganization : std::int32_t { kDefaultOrganization = 0 };
    enum FrameType : std::int32_t { kDefaultFrameType = 0 };

    virtual ~ImageFormatCodec() = default;

    virtual unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const = 0;
    virtual unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const = 0;
    virtual int codecCapability() const = 0;
    virtual bool isValidFileName(FileSpecifier const& name) const = 0;
    virtual DecodabilityType getFormatDecodabilityType() const = 0;
    virtual FormatOrganization getFormatOrganization() const = 0;
    virtual FrameType getFormatFrameType() const = 0;
    virtual bool isFormatFeature(FormatFeature feature) const = 0;
    virtual bool isSupportedProperty(FormatCodecPropertyInterface::PropertyIdentifier id, StringBuffer* name) const = 0;
    virtual int getNumExtensions() const = 0;
    virtual void getExtensionText(int index, StringBuffer& text) const = 0;
    virtual bool getFormatName(StringBuffer& text) const = 0;
    virtual bool getDescriptionText(StringBuffer& text) const = 0;
    virtual bool getCopyrightText(StringBuffer& text) const = 0;
    virtual Decodability isDecodableFile(FileSpecifier const& file, FindFileInterface* finder) const = 0;
    virtual bool isEncodableImage(DataModelAttributes const& model, Size size) const = 0;
    virtual ReadImageFileInterface* openImage(FileSpecifier const* file) const = 0;
    virtual ReadImageFileInterface* openImage(FileSpecifier const* file, FindFileInterface& finder) const = 0;
    virtual WriteImageFileInterface* writeImage() const = 0;
    virtual ReadImageFileInterface* cloneOpenImage(ReadImageFileInterface const* open) const = 0;
};

// Mix-in of the codecs that read and write byte streams; the stream stays the caller's.
class ImageFormatCodecStreamingInterface {
public:
    virtual ~ImageFormatCodecStreamingInterface() = default;
    virtual ReadImageFileInterface* openImage(DataStreamInterface* stream) const = 0;
    virtual WriteImageFileInterface* writeImage(DataStreamInterface* stream) const = 0;
};

} // namespace Vell

#endif
