// The datum and projection names by which ECW and JPEG 2000 readers describe a coordinate system.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000ERMNAMES_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000ERMNAMES_H

#include <string>

namespace Jpeg2000ErmNames {

// The names of an EPSG coordinate system ("WGS84" and "NUTM11" for 32611, "WGS84" and "GEODETIC"
// for 4326) and whether its linear unit is the foot; false, leaving all untouched, when the
// code is unknown or has no such names.
bool namesOfEpsg(int epsg, std::string& datum, std::string& projection, bool& feet);

} // namespace Jpeg2000ErmNames

#endif
