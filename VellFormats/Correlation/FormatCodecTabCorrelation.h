// Tab files: control points tying image pixels to world coordinates.
#ifndef VELLFORMATS_CORRELATION_FORMATCODECTABCORRELATION_H
#define VELLFORMATS_CORRELATION_FORMATCODECTABCORRELATION_H

#include "Vell/FileSpecifier.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"

// Reads the ".tab" file beside an image: lines "(x, y) (column, row) label" give control
// points, from whose spacing come the insertion point (the outer lower-left corner) and the
// resolution; the image is taken as unrotated. Read only: writing does nothing.
class FormatCodecTabCorrelation : public Vell::FormatCodecExternalCorrelationBase {
public:
    FormatCodecTabCorrelation(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& image,
                              Vell::FindFileInterface* finder);
    FormatCodecTabCorrelation(FormatCodecTabCorrelation const& other);
    ~FormatCodecTabCorrelation() override;

    FormatCodecTabCorrelation* clone() const override;

    // Needs the image height. Starts from the current resolution as pixels per world unit;
    // stays invalid when the file holds no control point or the result is not finite.
    void readCorrelation() override;

    static constexpr int kMaxControlPoints = 100;
};

#endif
