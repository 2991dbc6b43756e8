// An in-memory TIFF image file directory, read from and written to a byte stream in either
// byte order, without a TIFF library.
#ifndef DORORODIRE_LTI_IFD_H
#define DORORODIRE_LTI_IFD_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

// Entries are kept in ascending tag order, no tag twice, and hold their values in this
// machine's byte order; `swap` arguments say the stream's order differs. Offsets written are
// absolute stream positions, so a TIFF written at another position than 0 is readable only from
// position 0 of the same stream; values are not aligned.
//
// Failures: 51301 a short read, a failed seek while reading, or an entry whose values would not
// fit in 32 bits or lie past the stream's end; 51302 a short write or a position past 32 bits
// while writing; 1 no TIFF header or an unsupported type to swap; 8 out of memory. A failed
// read keeps the entries read before it.
class IFD {
public:
    class Entry {
    public:
        // No tag, no values.
        Entry();
        // count values of the type, copied from data when it is not null (else zeros). Throws
        // LTUtilException with 8 when the values cannot be held.
        Entry(unsigned short tag, unsigned short type, unsigned int count, void const* data);
        ~Entry();
        Entry(Entry const&) = delete;
        Entry& operator=(Entry const&) = delete;

        // count x typeBytes(type).
        unsigned long long getDataSize() const;
        // Room for count values, keeping the first ones; `count` itself is the caller's to set.
        // 8 when the room cannot be had (the old values stay).
        LT_STATUS grow(unsigned int count);
        // One 12-byte entry at the stream's position and its values; the stream is left after
        // the entry.
        LT_STATUS readEntryAndData(LTIOStreamInf& stream, bool swap);
        // Values of more than 4 bytes at the stream's position, remembering it in dataOffset.
        LT_STATUS writeData(LTIOStreamInf& stream, bool swap) const;
        // The 12-byte entry: values of up to 4 bytes in its value field, else dataOffset.
        LT_STATUS writeEntry(LTIOStreamInf& stream, bool swap) const;

        unsigned short tag;
        unsigned short type;
        unsigned int count;
        // A malloc-family block of getDataSize() bytes, null when that is 0.
        void* data;
        // Where writeData last put the values.
        mutable unsigned int dataOffset;
        Entry* next;

    private:
        friend class IFD;
        // As readEntryAndData; values of more than 4 bytes are taken from `budget` bytes when
        // it is given, and past it the entry fails as one reaching past the stream's end.
        LT_STATUS read(LTIOStreamInf& stream, bool swap, unsigned long long* budget);
    };

    IFD();
    ~IFD();
    IFD(IFD const&) = delete;
    IFD& operator=(IFD const&) = delete;

    // Bytes of one value of a TIFF field type; 0 for a type not in TIFF 6.
    static unsigned int typeBytes(unsigned short type);
    // The byte order a file or stream written "MM" is read with here.
    static bool hostIsBigEndian();

    unsigned int getNumEntries() const { return mNumEntries; }
    // In tag order; null past the end.
    Entry* getEntry(unsigned int index) const;
    Entry* findEntry(unsigned short tag) const;
    // Takes the entry (null: 2) and puts it in tag order, an entry of the same tag destroyed and
    // replaced in its place.
    LT_STATUS addEntry(Entry* entry);

    // A 16-bit entry count and the entries, from the stream's position; a later tag replaces an
    // earlier one.
    LT_STATUS read(LTIOStreamInf& stream, bool swap);
    // The values of every entry, then the directory, whose position goes to ifdOffset; no
    // next-directory offset. 1 with more than 65,535 entries.
    LT_STATUS write(LTIOStreamInf& stream, bool swap, unsigned int& ifdOffset) const;
    // A TIFF header ("II" or "MM", 42) at the stream's position and its first directory; later
    // directories are not read. A failed seek to the directory gives the stream's own error.
    LT_STATUS readFirstIFD(LTIOStreamInf& stream);
    // A TIFF of this one directory at the stream's position, big-endian when asked; a failed
    // seek gives the stream's own error.
    LT_STATUS writeFirstIFD(LTIOStreamInf& stream, bool bigEndian) const;

private:
    Entry* mHead;
    Entry* mTail;
    unsigned int mNumEntries;
};

} // namespace DororoDire

#endif
