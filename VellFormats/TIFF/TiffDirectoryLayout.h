// The tags of one TIFF directory that say how its pixels are stored, as the readers of its rows need them.
#ifndef VELL_VELLFORMATS_TIFF_TIFFDIRECTORYLAYOUT_H
#define VELL_VELLFORMATS_TIFF_TIFFDIRECTORYLAYOUT_H

#include <cstdint>

struct tiff;

// Read from the current directory of a libtiff handle, with libtiff's defaults for absent tags
// (PhotometricInterpretation 0 when absent). The extra-sample kinds stay libtiff's: the layout is
// valid while the handle stays on the directory.
class TiffDirectoryLayout {
public:
    explicit TiffDirectoryLayout(tiff* tif);

    // Samples before the extra ones; 0 when the extra samples claim the whole pixel or more.
    int colourSamples() const;
    // The sample that carries alpha: the first extra sample of kind 0 (unspecified) or 2
    // (unassociated alpha); associated alpha is not taken. -1 when there is none.
    int alphaSample() const;
    bool separatePlanes() const;
    // Whether stored 1-bit pixels must be inverted so that 1 is black: not for min-is-white; for a
    // two-colour palette when its entry 0 is the darker one; otherwise yes.
    bool invertsBilevel() const;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t sampleFormat = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planarConfig = 1;
    std::uint16_t compression = 1;
    std::uint16_t fillOrder = 1;
    std::uint16_t inkSet = 1;
    std::uint32_t group3Options = 0;
    std::uint16_t extraSamples = 0;
    std::uint16_t const* extraKinds = nullptr;
    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    // Rows of one strip, at most the height; 0 for tiled directories and for a recorded 0.
    std::uint32_t rowsPerStrip = 0;
    // Palette directories: whether colour-map entry 0 is darker than entry 1.
    bool paletteStartsDark = true;
};

#endif
