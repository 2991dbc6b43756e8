// What the ECW and JPEG 2000 readers learn of a file before reading it, and the frame services
// they share: georeference, side files and available resolutions.
#ifndef VELL_INTERNALFORMATS_VIEWFILEINFO_H
#define VELL_INTERNALFORMATS_VIEWFILEINFO_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/Orientation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Vell {
class FormatCodecPropertySetIterator;
} // namespace Vell

namespace InternalFormats {

// Size, band count and placement of a file. The origin is the world position of the top-left
// corner; the increments are the size of a cell, the vertical one usually negative.
struct ViewFileInfo {
    enum CellUnits : std::int32_t {
        kCellUnknown = 0,
        kCellMeters = 1,
        kCellDegrees = 2,
        kCellFeet = 3
    };

    int width = 0;
    int height = 0;
    int bands = 0;
    CellUnits cellUnits = kCellUnknown;
    double cellIncrementX = 1.0;
    double cellIncrementY = 1.0;
    double originX = 0.0;
    double originY = 0.0;
    std::string datum;
    std::string projection;
};

// The correlation units of a file's cell units.
Vell::FormatCodecCorrelation::Units correlationUnits(ViewFileInfo::CellUnits units);

// Resolution, units and the lower-left corner as insertion point; scale and rotation untouched.
void placeCorrelation(Vell::FormatCodecCorrelation& correlation, ViewFileInfo const& info);

// Gives every side-file correlation of the set the image size, and the orientation when one is
// given, and has it read its file.
void readSideFiles(Vell::FormatCodecPropertySetIterator* sideFiles, int rows, int columns,
                   std::optional<Vell::Orientation> orientation = std::nullopt);

// Appends a copy of every valid correlation of the side-file set.
void appendValidSideCorrelations(Vell::FormatCodecPropertySetIterator& into,
                                 Vell::FormatCodecPropertySetIterator* sideFiles);

// A copy of the first valid correlation of the side-file set, or null; the caller's.
Vell::FormatCodecPropertyInterface* firstValidSideCorrelation(Vell::FormatCodecPropertySetIterator* sideFiles);

// Reductions are delivered exactly, enlargements (in either direction) are left to the caller:
// both outputs are `requested` when it is smaller than `region` both ways, else `region`.
bool viewAvailableResolution(Vell::Size const& region, Vell::Size const& requested, Vell::Size& available,
                             Vell::Size& toRead);

// Throws Vell::FormatCodecException* of type 8 (corrupt or undeliverable file) with the text.
[[noreturn]] void throwCorruptFile(char const* message);

} // namespace InternalFormats

#endif
