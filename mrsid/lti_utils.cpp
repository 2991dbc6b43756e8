// Descriptions of data types and colour spaces, window and level, and the version text.
#include "mrsid/lti_utils.h"

#include "mrsid/lt_math.h"

#include <string>

namespace DororoDire {

namespace {

// What the three queries getNumBytes, isSigned and isIntegral answer from, one entry per data
// type.
struct DataTypeFacts {
    unsigned int bytes;
    bool isSigned;
    bool isIntegral;
};

// Indexed by the data type's code; codes past the end are unknown.
constexpr DataTypeFacts kUtilDataTypes[] = {
    {0, false, false}, // Invalid
    {1, false, true},  // Uint8
    {1, true, true},   // Sint8
    {2, false, true},  // Uint16
    {2, true, true},   // Sint16
    {4, false, true},  // Uint32
    {4, true, true},   // Sint32
    {4, true, false},  // Float32
    {8, true, false},  // Float64
    {8, false, true},  // Uint64
    {8, true, true},   // Sint64
    {8, true, false},  // Reserved11
    {16, true, false}, // Reserved12
};

// The enum is unsigned, so one upper bound covers every stray value. Code 13 is past the 13
// entries and gets the facts of Invalid: 0 bytes, neither signed nor integral.
DataTypeFacts factsOf(LTIDataType dataType)
{
    auto const code = static_cast<unsigned int>(dataType);
    return code < sizeof kUtilDataTypes / sizeof kUtilDataTypes[0] ? kUtilDataTypes[code] : kUtilDataTypes[0];
}

// Both version functions read these constants, so the numbers and the text change together.
constexpr unsigned int kMajor = 6;
constexpr unsigned int kMinor = 0;
constexpr unsigned int kRevision = 7;
constexpr unsigned int kBuild = 1407;
constexpr char kBranch[] = "ZebVELL";

} // namespace

// Plain and Multiband also give 0, although they are listed colour spaces, so 0 does not by itself
// mean an unknown one.
unsigned short LTIUtils::getSamplesPerPixel(LTIColorSpace colorSpace)
{
    switch (colorSpace) {
    case LTIColorSpace::RGB:
    case LTIColorSpace::ThreeBandGeneric:
        return 3;
    case LTIColorSpace::FourBandPlain:
    case LTIColorSpace::FourColor:
    case LTIColorSpace::FourBandGeneric:
        return 4;
    case LTIColorSpace::Gray:
        return 1;
    default:
        return 0;
    }
}

unsigned int LTIUtils::getNumBytes(LTIDataType dataType) { return factsOf(dataType).bytes; }
bool LTIUtils::isSigned(LTIDataType dataType) { return factsOf(dataType).isSigned; }
bool LTIUtils::isIntegral(LTIDataType dataType) { return factsOf(dataType).isIntegral; }

// The window counts both end values, hence the 1 in each formula. Window 256 at level 127.5 gives
// min = (255 - 256 + 1) / 2 = 0 and max = 256 + 0 - 1 = 255. The second line reads min back, so
// min and max must be different variables.
void LTIUtils::convertWindowLevelToMinMax(double window, double level, double& min, double& max)
{
    min = (2.0 * level - window + 1.0) / 2.0;
    max = window + min - 1.0;
}

// The inverse of the conversion above: 0 and 255 give window 256 and level 127.5.
void LTIUtils::convertMinMaxToWindowLevel(double min, double max, double& window, double& level)
{
    window = max - min + 1.0;
    level = (max + min) / 2.0;
}

int LTIUtils::magToLevel(double mag) { return LTMath::magToLevel(mag); }
double LTIUtils::levelToMag(int level) { return LTMath::levelToMag(level); }

void LTIUtils::getVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& revision,
                              unsigned int& build, char const*& branch)
{
    major = kMajor;
    minor = kMinor;
    revision = kRevision;
    build = kBuild;
    // Points to static storage, so the caller must not free it.
    branch = kBranch;
}

// The text is built on the first call and kept in a function static, so the returned pointer stays
// valid after the call and is not the caller's to free. It reads "SDK Version 6.0.7.1407.ZebVELL".
char const* LTIUtils::getVersionString()
{
    static std::string const text = "SDK Version " + std::to_string(kMajor) + "." + std::to_string(kMinor) +
                                    "." + std::to_string(kRevision) + "." + std::to_string(kBuild) + "." +
                                    kBranch;
    return text.c_str();
}

} // namespace DororoDire
