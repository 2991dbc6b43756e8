// Georeference, side files and resolutions shared by the ECW and JPEG 2000 frames.
#include "InternalFormats/ViewFileInfo.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"

#include <cmath>

namespace InternalFormats {

// A value that matches none of the three named units, kCellUnknown included, falls to the default
// and gives a correlation without units.
Vell::FormatCodecCorrelation::Units correlationUnits(ViewFileInfo::CellUnits units)
{
    switch (units) {
    case ViewFileInfo::kCellMeters:
        return Vell::FormatCodecCorrelation::kMeters;
    case ViewFileInfo::kCellFeet:
        return Vell::FormatCodecCorrelation::kFeet;
    case ViewFileInfo::kCellDegrees:
        return Vell::FormatCodecCorrelation::kDegrees;
    default:
        return Vell::FormatCodecCorrelation::kNoUnits;
    }
}

void placeCorrelation(Vell::FormatCodecCorrelation& correlation, ViewFileInfo const& info)
{
    // Only the size of a row counts here, so a negative vertical increment and a positive one of
    // the same size place the image alike.
    double const rowStep = std::fabs(info.cellIncrementY);
    correlation.setResolution(Vell::Vector2d(info.cellIncrementX, rowStep));
    correlation.setResolutionUnits(correlationUnits(info.cellUnits));
    Vell::Point3d corner;
    // The current point is read first so that its z survives; only x and y are replaced.
    correlation.getInsertionPoint(corner);
    corner.x = info.originX;
    // The origin is the top edge, so the image's full height is taken off to reach the bottom.
    // With originY 5000, 200 rows and an increment of -2.5, y becomes 5000 - 200 x 2.5 = 4500.
    corner.y = info.originY - static_cast<double>(info.height) * rowStep;
    correlation.setInsertionPoint(corner);
}

void readSideFiles(Vell::FormatCodecPropertySetIterator* sideFiles, int rows, int columns,
                   std::optional<Vell::Orientation> orientation)
{
    if (sideFiles == nullptr)
        return;
    for (sideFiles->start(); !sideFiles->endOfList(); sideFiles->step()) {
        auto* side = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(sideFiles->openProperty());
        if (side != nullptr) {
            // Size and orientation must be in place before readCorrelation, which runs last.
            // Without an orientation argument the side file keeps the one it has.
            side->setImageDimensions(rows, columns);
            if (orientation.has_value())
                side->setOrientation(*orientation);
            side->readCorrelation();
        }
    }
    // The set has a single cursor that its users share, so it is put back to the start after the
    // walk.
    sideFiles->start();
}

namespace {

// Gives null both for a property that is no correlation and for one that is not valid, so callers
// need a single test.
Vell::FormatCodecCorrelation const* validCorrelationAt(Vell::FormatCodecPropertySetIterator& set)
{
    auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(set.openProperty());
    return correlation != nullptr && correlation->isValid() ? correlation : nullptr;
}

} // namespace

void appendValidSideCorrelations(Vell::FormatCodecPropertySetIterator& into,
                                 Vell::FormatCodecPropertySetIterator* sideFiles)
{
    if (sideFiles == nullptr)
        return;
    for (sideFiles->start(); !sideFiles->endOfList(); sideFiles->step()) {
        if (Vell::FormatCodecCorrelation const* correlation = validCorrelationAt(*sideFiles))
            into.appendProperty(correlation);
    }
    sideFiles->start();
}

Vell::FormatCodecPropertyInterface* firstValidSideCorrelation(Vell::FormatCodecPropertySetIterator* sideFiles)
{
    if (sideFiles == nullptr)
        return nullptr;
    Vell::FormatCodecPropertyInterface* copy = nullptr;
    // The test of copy comes first, so the walk ends at the first match and no second clone is
    // made and lost.
    for (sideFiles->start(); copy == nullptr && !sideFiles->endOfList(); sideFiles->step()) {
        if (Vell::FormatCodecCorrelation const* correlation = validCorrelationAt(*sideFiles))
            copy = correlation->clone();
    }
    sideFiles->start();
    return copy;
}

bool viewAvailableResolution(Vell::Size const& region, Vell::Size const& requested, Vell::Size& available,
                             Vell::Size& toRead)
{
    // Both sides must shrink. For a region of 1000 x 800, a request of 500 x 400 is taken as it
    // is, but 500 x 800 gives the full 1000 x 800 because the height is not smaller.
    bool const reduced = requested.width < region.width && requested.height < region.height;
    available = reduced ? requested : region;
    toRead = available;
    return true;
}

void throwCorruptFile(char const* message)
{
    // The exception is thrown as a pointer, so a handler must catch a pointer; a catch by
    // reference does not match it.
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message), Vell::FormatCodecException::kCorruptImageFile);
}

} // namespace InternalFormats
