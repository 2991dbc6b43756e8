// The MG3 file identifier.
#include "mrsid/mg3_version.h"

#include <cstdio>
#include <cstring>

namespace DororoDire {

// Reads, writes and compares the eight-byte identifier of an MG3 file. Both directions use one
// layout: four tag bytes, then major, minor, tweak and letter. Reading fills the fields and then
// asks isCompatible whether a reader of the default version, 3.0.26.t, can take them. The
// remaining functions give fixed versions, exact tests and a printable form.
unsigned char const MG3Version::s_ident[4] = {'m', 's', 'i', 'd'};

MG3Version::MG3Version() : MG3Version(s_defaultMajor, s_defaultMinor, s_defaultTweak, s_defaultLetter) {}

MG3Version::MG3Version(unsigned char major, unsigned char minor, unsigned char tweak, char letter)
    : mMajor(major), mMinor(minor), mTweak(tweak), mLetter(letter)
{
}

void MG3Version::setDefault()
{
    *this = MG3Version();
}

LT_STATUS MG3Version::read(LTIOStreamInf& stream)
{
    unsigned char bytes[8];
    if (stream.read(bytes, 8) != 8)
        return LT_STS_MG3_ShortRead;
    if (std::memcmp(bytes, s_ident, 4) != 0)
        return LT_STS_MG3_NotMG3;
    // Assigned before the compatibility check, so the getters still show a version that is
    // refused. A short read or a wrong tag returns earlier and leaves the previous fields.
    mMajor = bytes[4];
    mMinor = bytes[5];
    mTweak = bytes[6];
    mLetter = static_cast<char>(bytes[7]);
    return isCompatible() ? LT_STS_Success : LT_STS_MG3_NotMG3;
}

LT_STATUS MG3Version::write(LTIOStreamInf& stream) const
{
    unsigned char const bytes[8] = {s_ident[0], s_ident[1], s_ident[2], s_ident[3],
                                    mMajor,     mMinor,     mTweak,     static_cast<unsigned char>(mLetter)};
    return stream.write(bytes, 8) == 8 ? LT_STS_Success : LT_STS_MG3_ShortWrite;
}

bool MG3Version::isCompatible(MG3Version const& a, MG3Version const& b)
{
    if (b == a)
        return true;
    // The casts fix the order where plain char is unsigned: a letter byte of 0x80 or above counts
    // as negative and sorts below 't'. With a at 't', 'r' passes (114 <= 116) and 'u' fails (117).
    return b.mMajor == a.mMajor && b.mMinor == a.mMinor && b.mTweak == a.mTweak &&
           static_cast<signed char>(a.mLetter) >= static_cast<signed char>(b.mLetter);
}

bool MG3Version::isCompatible() const
{
    return isCompatible(MG3Version(), *this);
}

bool MG3Version::operator==(MG3Version const& other) const
{
    return mMajor == other.mMajor && mMinor == other.mMinor && mTweak == other.mTweak && mLetter == other.mLetter;
}

char const* MG3Version::toString(char*& text) const
{
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%c", mMajor, mMinor, mTweak, mLetter);
    size_t const size = std::strlen(buffer) + 1;
    text = new char[size];
    std::memcpy(text, buffer, size);
    return text;
}

// The versions returned here differ only in the letter, q to t, so the default reader accepts each
// of them, while a reader at 'q' refuses 'r'.
MG3Version MG3Version::getSingleVersion() { return MG3Version(3, 0, 26, 'q'); }
MG3Version MG3Version::getTiledVersion1() { return MG3Version(3, 0, 26, 'q'); }
MG3Version MG3Version::getTiledVersion2() { return MG3Version(3, 0, 26, 'r'); }
MG3Version MG3Version::getMultiSpectralVersion() { return MG3Version(3, 0, 26, 'r'); }
MG3Version MG3Version::getSignedDataVersion() { return MG3Version(3, 0, 26, 's'); }
MG3Version MG3Version::getTiledMixedOctaveOrAspectRatioVersion() { return MG3Version(3, 0, 26, 't'); }
bool MG3Version::is3026o() const { return *this == MG3Version(3, 0, 26, 'o'); }
bool MG3Version::is3026q() const { return *this == MG3Version(3, 0, 26, 'q'); }
bool MG3Version::is3026r() const { return *this == MG3Version(3, 0, 26, 'r'); }

} // namespace DororoDire
