// The compression choices a JPEG 2000 writer offers.
#include "InternalFormats/JPEG2000/Jpeg2000Compression.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"

namespace {

// Offers the four JPEG 2000 compression choices as an exclusive property set and gives the rate
// behind each. One table holds the resource numbers of the texts and the rate, and its index is
// the enumeration value, so table and enumeration must keep the same order. The set appends one
// member per table entry, in that order, and then selects the one asked for.
struct Choice {
    unsigned int name;
    unsigned int description;
    int rate;
};

Choice const kChoices[] = {{17121, 17122, 1}, {17123, 17124, 4}, {17125, 17126, 10}, {17127, 17128, 25}};
int const kChoiceCount = 4;

Choice const& choiceOf(Jpeg2000CompressionType::Compression type)
{
    // The lower bound is needed because the enumeration is signed: -1 or 4 takes entry 0 instead
    // of reading outside the table.
    return type >= 0 && type < kChoiceCount ? kChoices[type] : kChoices[0];
}

} // namespace

Jpeg2000CompressionType::Jpeg2000CompressionType(Compression type) : mType(type)
{
    mIdentifier = kCodecSpecific;
    mDataType = kDataNone;
    mRequired = false;
    mContextSensitive = false;
    mUsage = 3;
    mLevel = 1;
    InternalFormatsResourceFinder::formatLoadString(choiceOf(type).name, mName);
    InternalFormatsResourceFinder::formatLoadString(choiceOf(type).description, mDescription);
}

Jpeg2000CompressionType::Compression Jpeg2000CompressionType::type() const { return mType; }

int Jpeg2000CompressionType::rate(Compression type) { return choiceOf(type).rate; }

Jpeg2000Compression::Jpeg2000Compression(Jpeg2000CompressionType::Compression selected)
    : FormatCodecClonableProperty(kChoiceCount)
{
    mIdentifier = kCompression;
    mRequired = true;
    mContextSensitive = false;
    mUsage = 3;
    mLevel = 1;
    InternalFormatsResourceFinder::formatLoadString(17113, mName);
    InternalFormatsResourceFinder::formatLoadString(17114, mDescription);
    for (int i = 0; i < kChoiceCount; ++i) {
        Jpeg2000CompressionType const member(static_cast<Jpeg2000CompressionType::Compression>(i));
        appendProperty(&member);
    }
    // Set before the selection, so a value that no member has leaves the lossless entry selected.
    mDefaultIndex = 0;
    mSelectedIndex = 0;
    selectCompression(selected);
}

bool Jpeg2000Compression::selectCompression(Jpeg2000CompressionType::Compression compression)
{
    for (int i = 0; i < getNumProperties(); ++i) {
        auto const* member = dynamic_cast<Jpeg2000CompressionType const*>(getProperty(i));
        if (member != nullptr && member->type() == compression) {
            setSelectedIndex(i);
            return true;
        }
    }
    return false;
}

Jpeg2000CompressionType::Compression Jpeg2000Compression::getCompressionType(int index) const
{
    // The cast gives null both for a null property and for one of another type, so a single test
    // covers both.
    auto const* member = dynamic_cast<Jpeg2000CompressionType const*>(getProperty(index));
    return member != nullptr ? member->type() : Jpeg2000CompressionType::kLossless;
}
