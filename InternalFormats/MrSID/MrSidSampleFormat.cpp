// The sample format of 16-bit gray MrSID images.
#include "InternalFormats/MrSID/MrSidSampleFormat.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"

namespace {

unsigned int const kSampleNameText = 9106;
unsigned int const kSampleDescriptionText = 9107;

} // namespace

// The given format goes to the base class, while the name and description are loaded as string
// resources by number, so both numbers must stay in step with the entries they select in the
// resource table.
MrSidSampleFormat::MrSidSampleFormat(SampleFormat format) : FormatCodecClonableProperty(format)
{
    mUsage = 1;
    InternalFormatsResourceFinder::formatLoadString(kSampleNameText, mName);
    InternalFormatsResourceFinder::formatLoadString(kSampleDescriptionText, mDescription);
}

MrSidSampleFormat::MrSidSampleFormat(MrSidSampleFormat const& other) = default;

MrSidSampleFormat::~MrSidSampleFormat() = default;
