// The properties of the JFIF codec.
#include "VellFormats/JFIF/JfifProperties.h"

#include "VellFormats/VellResourceFinder.h"

#include <cmath>

namespace {

constexpr unsigned int kDensityDescriptionId = 7105;
constexpr unsigned int kCommentDescriptionId = 7107;
constexpr unsigned int kProgressiveDescriptionId = 7109;
constexpr unsigned int kCompressionDescriptionId = 7111;

// Usage codes of the property table.
constexpr int kUsageRead = 2;
constexpr int kUsageWrite = 3;

// Fills both texts from the resources. The name matters beyond display:
// JfifReadFileFrame::getProperty and isSupportedProperty compare it byte for byte.
void nameProperty(Vell::StringBuffer& name, Vell::StringBuffer& description, unsigned int nameId,
                  unsigned int descriptionId)
{
    VellResourceFinder::formatLoadString(nameId, name);
    VellResourceFinder::formatLoadString(descriptionId, description);
}

// The low 16 bits of the value rounded half to even; 0 for what no integer holds.
unsigned short lowSixteenBits(double value)
{
    // Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    double const rounded = std::nearbyint(value);
    // Written as a negated comparison so that NaN, for which each comparison is false, also
    // returns 0. The bound lies just under 2 to the 63rd, about 9.223e18, so the cast below cannot
    // overflow.
    if (!(std::fabs(rounded) < 9.2e18))
        return 0;
    // Going through unsigned long long makes negative values wrap in a defined way: -1 gives
    // 65535, and 70000 gives 4464.
    return static_cast<unsigned short>(static_cast<unsigned long long>(static_cast<long long>(rounded)) & 0xFFFFu);
}

} // namespace

JfifProperty::~JfifProperty() = default;

JfifDensity::JfifDensity() : FormatCodecClonableProperty(1.0, 1.0, kNoUnits)
{
    mUsage = kUsageRead;
    nameProperty(mName, mDescription, JfifPropertyName::kDensity, kDensityDescriptionId);
}

// The converted arguments are unsigned short, so this calls the 16-bit overload below and not
// itself.
bool JfifDensity::setValues(double x, double y) { return setValues(lowSixteenBits(x), lowSixteenBits(y)); }

int JfifDensity::getCapabilty() const { return 1; }

bool JfifDensity::setValues(unsigned short x, unsigned short y)
{
    mX = x;
    mY = y;
    return true;
}

// The base is a general integer property, so the identifier that marks it as compression is set
// here. The arguments are minimum, maximum and starting value.
JfifCompression::JfifCompression() : FormatCodecClonableProperty(0, 100, 100)
{
    mIdentifier = kCompression;
    mUsage = kUsageWrite;
    nameProperty(mName, mDescription, JfifPropertyName::kCompression, kCompressionDescriptionId);
}

// Sets no identifier of its own: a comment is found by name, and jfifId tells it from the other
// codec property.
JfifComment::JfifComment(Vell::StringBuffer const& initial, int maximumBytes)
    : FormatCodecClonableProperty(initial, maximumBytes)
{
    mUsage = kUsageRead;
    nameProperty(mName, mDescription, JfifPropertyName::kComment, kCommentDescriptionId);
}

JfifFormatCodec::JfifPropertyIdentifier JfifComment::jfifId() const { return JfifFormatCodec::kJfifComment; }

JfifProgressiveOutput::JfifProgressiveOutput() : FormatCodecClonableProperty(false)
{
    mUsage = kUsageWrite;
    nameProperty(mName, mDescription, JfifPropertyName::kProgressive, kProgressiveDescriptionId);
}

JfifFormatCodec::JfifPropertyIdentifier JfifProgressiveOutput::jfifId() const
{
    return JfifFormatCodec::kJfifProgressiveOutput;
}

JfifPropertySetIterator::JfifPropertySetIterator() = default;

JfifPropertySetIterator::JfifPropertySetIterator(int capacity) : Vell::FormatCodecPropertySetIterator(capacity) {}

JfifPropertySetIterator::~JfifPropertySetIterator() = default;
