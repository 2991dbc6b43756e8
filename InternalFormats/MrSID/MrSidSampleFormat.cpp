// The sample format of 16-bit gray MrSID images.
#include "InternalFormats/MrSID/MrSidSampleFormat.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"

namespace {

unsigned int const kNameText = 9106;
unsigned int const kDescriptionText = 9107;

} // namespace

MrSidSampleFormat::MrSidSampleFormat(SampleFormat format) : FormatCodecClonableProperty(format)
{
    mUsage = 1;
    InternalFormatsResourceFinder::formatLoadString(kNameText, mName);
    InternalFormatsResourceFinder::formatLoadString(kDescriptionText, mDescription);
}

MrSidSampleFormat::MrSidSampleFormat(MrSidSampleFormat const& other) = default;

MrSidSampleFormat::~MrSidSampleFormat() = default;
