// An image reader that may take its georeference from a world file.
#include "mrsid/lti_geoImageReader.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_geoCoord.h"

namespace DororoDire {

LTIGeoImageReader::LTIGeoImageReader(bool useWorldFile)
    : mUseWorldFile(useWorldFile)
{
}

LTIGeoImageReader::~LTIGeoImageReader() = default;

LT_STATUS LTIGeoImageReader::readWorldFile(LTFileSpec const* imageFile, LTIOStreamInf* worldFileStream, bool& found)
{
    found = false;
    if (!mUseWorldFile)
        return LT_STS_Success;
    try {
        // Starting from the current georeference keeps its WKT, which a world file never supplies.
        // Copying that text can throw, and the catch below turns the exception into a status.
        LTIGeoCoord geoCoord(getGeoCoord());
        if (worldFileStream != nullptr) {
            LT_STATUS const status = geoCoord.readWorldFile(*worldFileStream);
            if (status != LT_STS_Success)
                return status;
            found = true;
        } else if (imageFile != nullptr) {
            // A world file that exists but cannot be read gives an error with found already true,
            // so callers must check the status before found.
            LT_STATUS const status = geoCoord.readWorldFile(*imageFile, true, found);
            if (status != LT_STS_Success)
                return status;
        }
        // No world file is a success with found false, and setGeoCoord is then not called.
        return found ? setGeoCoord(geoCoord) : LT_STS_Success;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS LTIGeoImageReader::readWorldFile(LTFileSpec const& imageFile, bool& found)
{
    return readWorldFile(&imageFile, nullptr, found);
}

} // namespace DororoDire
