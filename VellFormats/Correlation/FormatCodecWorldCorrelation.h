// World files: six text lines giving the affine map from pixels to world coordinates.
#ifndef VELLFORMATS_CORRELATION_FORMATCODECWORLDCORRELATION_H
#define VELLFORMATS_CORRELATION_FORMATCODECWORLDCORRELATION_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"

#include <string>

// The georeference of an image from its world file (*.tfw for *.tif): the insertion point is
// the outer lower-left corner of the image, the resolution world units per pixel along rows
// and columns, the rotation the counter-clockwise angle of the rows in [0, 2 pi).
class FormatCodecWorldCorrelation : public Vell::FormatCodecExternalCorrelationBase {
public:
    // Reader: looks for the image's world file; valid when one is found and readable.
    FormatCodecWorldCorrelation(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& image,
                                Vell::FindFileInterface* finder);
    // Writer: names the world file of the image to be written; valid once a value is set.
    explicit FormatCodecWorldCorrelation(Vell::FileSpecifier const& image);
    FormatCodecWorldCorrelation(FormatCodecWorldCorrelation const& other);
    ~FormatCodecWorldCorrelation() override;

    FormatCodecWorldCorrelation* clone() const override;

    // Needs the image height (and a known file); leaves the correlation invalid unless six
    // finite numbers with non-zero pixel sizes were read.
    void readCorrelation() override;
    // Throws Vell::FileIOException* (type 5) when the file cannot be created or written; one the
    // system refuses for want of descriptors or memory is named with the reason.
    void writeCorrelation() override;
    bool sideFileContent(std::string& bytes, unsigned int& permissions) override;

    // Names the file a writer produces for the image: its first candidate extension.
    void makeFilename(Vell::StringBuffer const& imageName);

private:
    // The six lines written, "%37.14lf" each.
    std::string worldLines() const;
    void findWorldFile(Vell::FileSpecifier const& image);
    // The extensions looked for beside an image of extension `ext` ("" or from its "."), in
    // order; the first is also the one written.
    static std::string firstCandidate(std::string const& ext);
    static std::string secondCandidate(std::string const& ext);
};

#endif
