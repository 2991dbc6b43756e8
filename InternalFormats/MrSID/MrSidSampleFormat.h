// The sample format the MrSID frame reports for its 16-bit gray images.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDSAMPLEFORMAT_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDSAMPLEFORMAT_H

#include "Vell/FormatCodecProperties.h"

// Default and value are the given format; usage 1.
class MrSidSampleFormat
    : public Vell::FormatCodecClonableProperty<MrSidSampleFormat, Vell::FormatCodecSampleFormatProperty> {
public:
    explicit MrSidSampleFormat(SampleFormat format);
    MrSidSampleFormat(MrSidSampleFormat const& other);
    ~MrSidSampleFormat() override;
};

#endif
