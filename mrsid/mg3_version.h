// The eight-byte identifier that starts every MG3 file: "msid" and a four-part version.
#ifndef DORORODIRE_MG3_VERSION_H
#define DORORODIRE_MG3_VERSION_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

class MG3Version {
public:
    static unsigned char const s_ident[4];
    static unsigned char const s_defaultMajor = 3;
    static unsigned char const s_defaultMinor = 0;
    static unsigned char const s_defaultTweak = 26;
    static char const s_defaultLetter = 't';

    MG3Version();
    MG3Version(unsigned char major, unsigned char minor, unsigned char tweak, char letter);

    void setDefault();
    void setLetter(char letter) { mLetter = letter; }
    unsigned char getMajor() const { return mMajor; }
    unsigned char getMinor() const { return mMinor; }
    unsigned char getTweak() const { return mTweak; }
    char getLetter() const { return mLetter; }

    // 2001 short, 2006 not "msid" or not compatible; the version bytes are kept either way.
    LT_STATUS read(LTIOStreamInf& stream);
    // 2002 on a short write.
    LT_STATUS write(LTIOStreamInf& stream) const;

    // b is readable by a reader of a: equal, or the same numbers with a letter not above a's
    // (letters compared as signed bytes).
    static bool isCompatible(MG3Version const& a, MG3Version const& b);
    bool isCompatible() const;
    bool operator==(MG3Version const& other) const;
    bool operator!=(MG3Version const& other) const { return !(*this == other); }

    // "major.minor.tweak.letter" in a new array the caller frees with delete[]; also stored in
    // `text`. Shares one static buffer: callers serialise.
    char const* toString(char*& text) const;

    static MG3Version getSingleVersion();
    static MG3Version getTiledVersion1();
    static MG3Version getTiledVersion2();
    static MG3Version getMultiSpectralVersion();
    static MG3Version getSignedDataVersion();
    static MG3Version getTiledMixedOctaveOrAspectRatioVersion();
    bool is3026o() const;
    bool is3026q() const;
    bool is3026r() const;

private:
    unsigned char mMajor;
    unsigned char mMinor;
    unsigned char mTweak;
    char mLetter;
};

} // namespace DororoDire

#endif
