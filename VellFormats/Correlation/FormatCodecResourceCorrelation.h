// Resource correlation files (".res"): binary georeference records beside an image.
#ifndef VELLFORMATS_CORRELATION_FORMATCODECRESOURCECORRELATION_H
#define VELLFORMATS_CORRELATION_FORMATCODECRESOURCECORRELATION_H

#include "Vell/FileSpecifier.h"
#include "Vell/ImagePixel.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/RasterHeader.h"

#include <string>

// Version 1 files (written for 1-bit images) hold a scrambled raster_header with insertion
// point, scale, resolution, rotation and a palette colour; version 2 files (deeper images) a
// small tag directory with insertion point, scale and an RGB colour.
class FormatCodecResourceCorrelation : public Vell::FormatCodecExternalCorrelationBase {
public:
    // Reader: the ".res" file beside the image, or the finder's; orientation 4, under which
    // the record's quarter turns count.
    FormatCodecResourceCorrelation(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& image,
                                   Vell::FindFileInterface* finder);
    // Writer: names the ".res" file of the image to be written (none for an image without an
    // extension); valid once a value is set.
    explicit FormatCodecResourceCorrelation(Vell::FileSpecifier const& image);
    FormatCodecResourceCorrelation(FormatCodecResourceCorrelation const& other);
    ~FormatCodecResourceCorrelation() override;

    FormatCodecResourceCorrelation* clone() const override;

    // Leaves the correlation invalid unless a whole, well-formed file with finite values was read.
    void readCorrelation() override;
    // Version 1 for 1 bit per pixel, version 2 for more. Throws Vell::FileIOException* (type 5):
    // "File Create Error" when the file cannot be opened (naming it and the reason when the system
    // wants descriptors or memory), "Write file error" for bits per pixel of 0 or less (nothing
    // touched) or a failed write (the file removed).
    void writeCorrelation() override;
    // Version 1 or 2 as writeCorrelation writes it; a new file is made 0600.
    bool sideFileContent(std::string& bytes, unsigned int& permissions) override;

    // Copies the colour; answers whether the correlation is valid.
    virtual bool getColor(Vell::ImagePixel& color) const;
    // A palette or bitonal colour for 1-bit images, an RGB colour for images of 8 bits or more;
    // false, storing nothing, otherwise.
    virtual bool setColor(Vell::ImagePixel color);

    void makeFilename(Vell::StringBuffer const& imageName);
    void setCorrelationFromIP(image_parms const& parms);
    bool WriteVer1ResourceFile(int fd);
    bool WriteVer2ResourceFile(int fd);

    // The record's bytes: moved 10 places on and rotated right by 3 bits, and back.
    static void rh_encode(raster_header* record);
    static void rh_decode(raster_header* record);

protected:
    Vell::ImagePixel mColor;

private:
    // The whole file of either version; version 1 first turns a resolution of 0 into 1.
    void version1Bytes(unsigned char* bytes);
    void version2Bytes(unsigned char* bytes) const;
    bool readVersion1(int fd, unsigned char const* header);
    bool readVersion2(int fd, unsigned char const* header);
    bool valuesAreFinite() const;
};

#endif
