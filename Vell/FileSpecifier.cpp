/*
 * Pairs a string with a type that says how the string is to be read and treats the two as one
 * value: copying, assignment and set() replace both, and equality needs both to match.
 */
#include "Vell/FileSpecifier.h"

#include <cstring>

namespace Vell {

FileSpecifier::FileSpecifier() : mString(), mType(kNone) {}

FileSpecifier::FileSpecifier(StringBuffer const& string, Type type) : mString(string), mType(type) {}

FileSpecifier::FileSpecifier(FileSpecifier const& other) : mString(other.mString), mType(other.mType) {}

FileSpecifier::~FileSpecifier() = default;

FileSpecifier::Type FileSpecifier::type() const { return mType; }

StringBuffer const& FileSpecifier::string() const { return mString; }

FileSpecifier& FileSpecifier::operator=(FileSpecifier const& other)
{
    if (&other != this) {
        mString = other.mString;
        mType = other.mType;
    }
    return *this;
}

bool FileSpecifier::operator==(FileSpecifier const& other) const
{
    // Unlike StringBuffer equality, two empty strings of one type are equal here.
    if (mType != other.mType || mString.type() != other.mString.type())
        return false;
    // Lengths are compared before contents, so memcmp further down stays within both buffers.
    int const bytes = mString.numDataBytes();
    if (bytes != other.mString.numDataBytes())
        return false;
    // With no data bytes the result is settled before data() is called, so an empty string's
    // pointer is not used.
    return bytes <= 0 || std::memcmp(mString.data(), other.mString.data(), static_cast<std::size_t>(bytes)) == 0;
}

bool FileSpecifier::operator!=(FileSpecifier const& other) const { return !(*this == other); }

void FileSpecifier::set(StringBuffer const& string, Type type)
{
    mString = string;
    mType = type;
}

} // namespace Vell
