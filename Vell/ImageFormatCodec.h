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
    // Features a codec may have; kStreaming means it reads and writes DataStreamInterfaces
    // (and is an ImageFormatCodecStreamingInterface). Other values are answered false.
    enum FormatFeature : std::int32_t {
        kFeature0 = 0,
        kFeature1 = 1,
        kFeature2 = 2,
        kFeature3 = 3,
        kFeature4 = 4,
        kFeature5 = 5,
        kStreaming = 6
    };
    // When the session's codec selection asks the codec: with the first pass (by content), or
    // only after every content codec has declined.
    enum DecodabilityType : std::int32_t {
        kByContent = 0,
        kLastResort = 1
    };
    // Answers of isDecodableFile. Only kDecodable means the file can be read: callers treat
    // every other answer, kFormatNotDecodable included, as not decodable.
    enum Decodability : std::int32_t {
        kDecodable = 0,
        kFormatNotDecodable = 1,  // this format, but this file cannot be decoded
        kNotThisFormat = 2,       // another format, not a plain path, an empty path, or unopenable
        kReadFailed = 3           // reading the file failed part-way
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
    // Whether the codec can write an image of that model and (width, height).
    virtual bool isEncodableImage(DataModelAttributes const& model, Size size) const = 0;
    // The objects below are new and the caller's; null when the codec cannot make them.
    virtual ReadImageFileInterface* openImage(FileSpecifier const* file) const = 0;
    virtual ReadImageFileInterface* openImage(FileSpecifier const* file, FindFileInterface& finder) const = 0;
    virtual WriteImageFileInterface* writeImage() const = 0;
    // A second, independent read file of the file that `open` reads.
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
