/*
 * Copies the storage tags of libtiff's current directory into plain fields, once, in the
 * constructor. The queries then work from those fields alone and make no libtiff calls. Later tags
 * depend on earlier ones: compression, height and photometric are read before the steps that test
 * them.
 */
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <tiffio.h>

TiffDirectoryLayout::TiffDirectoryLayout(tiff* tif)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    // 0 is PHOTOMETRIC_MINISWHITE, so a directory without the tag is treated by invertsBilevel()
    // as min-is-white.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 0)
        photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarConfig);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    // libtiff defines this tag only while its fax codec is active, hence the test.
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &group3Options);
    // A zero count keeps alphaSample() from reading through a null extraKinds.
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraSamples, &extraKinds) == 0 || extraKinds == nullptr)
        extraSamples = 0;
    tiled = TIFFIsTiled(tif) != 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    } else {
        std::uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // libtiff's default is 4294967295 rows, which becomes the height: one strip for the whole
        // image.
        rowsPerStrip = rows > height ? height : rows;
    }
    // The sums need 32 bits: white is 3 * 65535 = 196605. Equal sums count as not dark.
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        // A 1-bit map has two entries; only those are looked at.
        if (bitsPerSample == 1 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 0 && red != nullptr &&
            green != nullptr && blue != nullptr)
            paletteStartsDark = std::uint32_t(red[0]) + green[0] + blue[0] < std::uint32_t(red[1]) + green[1] + blue[1];
    }
}

int TiffDirectoryLayout::colourSamples() const
{
    return samplesPerPixel > extraSamples ? samplesPerPixel - extraSamples : 0;
}

int TiffDirectoryLayout::alphaSample() const
{
    int const colour = colourSamples();
    if (colour == 0)
        return -1;
    for (int i = 0; i < extraSamples; ++i) {
        // Extra samples follow the colour ones, so RGB plus one alpha gives 3 + 0 = 3.
        if (extraKinds[i] == EXTRASAMPLE_UNSPECIFIED || extraKinds[i] == EXTRASAMPLE_UNASSALPHA)
            return colour + i;
    }
    return -1;
}

bool TiffDirectoryLayout::separatePlanes() const
{
    return planarConfig == PLANARCONFIG_SEPARATE && samplesPerPixel > 1;
}

bool TiffDirectoryLayout::invertsBilevel() const
{
    if (photometric == PHOTOMETRIC_MINISWHITE)
        return false;
    if (photometric == PHOTOMETRIC_PALETTE)
        return paletteStartsDark;
    return true;
}
