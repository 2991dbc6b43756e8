// Gives a write's side files a placement, as a host that georeferences the image it writes does.
#ifndef VELL_TESTS_SIDEFILEPLACEMENT_H
#define VELL_TESTS_SIDEFILEPLACEMENT_H

#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"

#include "TestSupport.h"

#include <memory>
#include <string>

namespace VellTest {

// Sets back every side file `frame` (a frame or write descriptor) offers, world and resource file,
// given the insertion point (x, y) and 2 by 3 units a pixel unless `place` is false; the count the
// frame took, and in `offered` the count it offered.
template <class Frame>
int placeSideFiles(Frame& frame, double x, double y, bool place = true, int* offered = nullptr)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
    int taken = 0;
    if (!set)
        return taken;
    for (set->start(); !set->endOfList(); set->step()) {
        auto* side = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(set->openProperty());
        if (side == nullptr)
            continue;
        if (offered != nullptr)
            ++*offered;
        if (place) {
            side->setInsertionPoint(Vell::Point3d(x, y, 0.0));
            side->setResolution(Vell::Vector2d(2.0, 3.0));
        }
        if (frame.setProperty(side))
            ++taken;
    }
    return taken;
}

// The insertion point of the .res beside `image`, read as a reader of the image of `rows` and
// `columns` reads it; false when there is none or it does not read.
inline bool resourceInsertion(Vell::ImageFormatCodec const& codec, std::string const& image, int rows, int columns,
                              Vell::Point3d& insertion)
{
    FormatCodecResourceCorrelation resource(codec, pathSpec(image), nullptr);
    resource.setImageDimensions(rows, columns);
    resource.readCorrelation();
    resource.getInsertionPoint(insertion);
    return resource.isValid();
}

} // namespace VellTest

#endif
