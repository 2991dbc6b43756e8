// The format codec of TIFF and GeoTIFF files.
#ifndef VELLFORMATS_TIFF_TIFFFORMATCODEC_H
#define VELLFORMATS_TIFF_TIFFFORMATCODEC_H

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/StringBuffer.h"

#include <cstdint>

struct tiff;
class CorrelationPropertySetIterator;

// Shared by every caller and without state beyond its LZW level; every operation is independent.
// Constructing one switches libtiff's error and warning output off for the whole process: TIFF
// failures show only as results. The EPSG-table directory is one setting for the process.
class TiffFormatCodec : public Vell::ImageFormatCodec, public Vell::ImageFormatCodecStreamingInterface {
public:
    // The codec's own properties.
    enum TiffId : std::int32_t {
        kTiffNoId = 0,   // density, association, transparency, data organisation
        kTiffByteOrder = 1,
        kTiffPhotometricInterpretation = 2,
        kTiffArtist = 3,
        kTiffCopyright = 4,
        kTiffDateTime = 5,
        kTiffFillOrder = 6,
        kTiffGrayResponseCurve = 7,
        kTiffHostComputer = 8,
        kTiffImageDescription = 9,
        kTiffMake = 10,
        kTiffModel = 11,
        kTiffSoftware = 12,
        kTiffCompression = 13,
        kTiffPrivateTag = 14,
        kTiffSampleRange = 15,
        kTiffPageInformation = 16
    };

    // The frames a directory yields (0: not readable); raises `fatal` for a directory that
    // makes the whole file unreadable.
    using DirectoryTest = int (*)(tiff* tif, int directory, bool includeReduced, bool lzwAllowed, bool& fatal);

    // `patentedEncoding`: 0 or less reads no LZW; 2 reads and offers LZW for writing; 1 and 3
    // or more read LZW without offering it.
    explicit TiffFormatCodec(int patentedEncoding);
    ~TiffFormatCodec() override;

    TiffFormatCodec(TiffFormatCodec const&) = delete;
    TiffFormatCodec& operator=(TiffFormatCodec const&) = delete;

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
    // Reads only the directories; the finder is not used.
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file,
                                            Vell::FindFileInterface& finder) const override;
    Vell::WriteImageFileInterface* writeImage() const override;
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    // True for every id of the enumeration, with the property's name (left alone for ids that
    // have none); false for any other value.
    virtual bool getTiffPropertyName(TiffId id, Vell::StringBuffer& name) const;
    Vell::ReadImageFileInterface* openImage(Vell::DataStreamInterface* stream) const override;
    // TIFF is not written to streams: always null.
    Vell::WriteImageFileInterface* writeImage(Vell::DataStreamInterface* stream) const override;
    // 0 no LZW, 1 LZW reading only, 2 LZW reading and writing.
    virtual int patentedEncodingEnabled() const;

    // "$TIFF_Private_Tag#" and the tag number in five digits, single-byte with its terminator.
    static void getPrivateTagName(unsigned short tag, Vell::StringBuffer& name);
    void setPathToCsvFiles(Vell::StringBuffer const& path);
    void getPathToCsvFiles(Vell::StringBuffer& path) const;

    // The frames of a whole file by the two passes of isDecodableFile: first the full-size
    // directories, stopping at a fatal one; when none counted and none was fatal, every
    // directory, reduced resolutions included.
    static int countFrames(tiff* tif, bool lzwRead, DirectoryTest test, bool& fatal);

private:
    bool mLzwRead;
    bool mLzwWrite;
};

// The codec contract version this module was built against.
class TiffFormatCodecApiVersion : public Vell::FormatCodecApiVersionInterface {
public:
    ~TiffFormatCodecApiVersion() override;
};

extern "C" Vell::FormatCodecApiVersionInterface* tiffApiVersion();

#endif
