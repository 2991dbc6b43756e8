// Descriptions of data types and colour spaces, window and level, and the version text.
#ifndef DORORODIRE_LTI_UTILS_H
#define DORORODIRE_LTI_UTILS_H

#include "mrsid/lti_types.h"

namespace DororoDire {

// Unknown data types have 0 bytes and are neither signed nor integral; unknown colour spaces
// have 0 samples per pixel.
class LTIUtils {
public:
    static unsigned short getSamplesPerPixel(LTIColorSpace colorSpace);
    static unsigned int getNumBytes(LTIDataType dataType);
    static bool isSigned(LTIDataType dataType);
    static bool isIntegral(LTIDataType dataType);

    static void convertWindowLevelToMinMax(double window, double level, double& min, double& max);
    static void convertMinMaxToWindowLevel(double min, double max, double& window, double& level);

    static int magToLevel(double mag);
    static double levelToMag(int level);

    static void getVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& revision,
                               unsigned int& build, char const*& branch);
    // "SDK Version " and the four numbers and the branch text, joined by dots.
    static char const* getVersionString();
};

} // namespace DororoDire

#endif
