// Fixed-width fields and 1024-character records of USGS DEM files, read from and written to stdio streams.
#ifndef VELL_INTERNALFORMATS_DEM_DEMFILEIO_H
#define VELL_INTERNALFORMATS_DEM_DEMFILEIO_H

#include <cstdio>

// Markers of the latitude and longitude that converted files carry in their title.
extern char const* pszMarkerLAT;   // "LAT::"
extern char const* pszMarkerLON;   // "LONG::"
extern char const* pszMarkerSDTS1; // "(SDTS"
extern char const* pszMarkerSDTS2; // "SDTS"

// Fields are addressed by their first character and a width; a null field or a width below 1
// makes an operation do nothing (readers leave their output alone, checked readers answer
// false). Numbers follow Fortran edit descriptors: right-aligned, blank-padded, and a number that
// does not fit (or is NaN or infinite) fills its field with asterisks. Nothing here depends on
// the process locale, and nothing throws.
//
// Every record operation takes a platform handle and a stream; a handle is never used for I/O:
// given one, every record operation answers false.
class DEMFileIO {
public:
    // Reads one record into the `length` characters of `buffer`. Forward reading tolerates records cut
    // short by line ends (LF, CR or CR LF): a line is one record, padded with spaces; a record of
    // 1024 characters followed by a line end reads the same. Backward reading returns the record
    // that ends at the stream position and leaves the stream at its start.
    static bool GetDEMRecord(void* handle, std::FILE* stream, char* buffer, bool forward, int length);
    // The file's last record (its last non-empty line when it has line ends, else its last
    // `length` bytes), padded with spaces; the stream position is kept.
    static bool GetLastDEMRecord(void* handle, std::FILE* stream, char* buffer, int length);
    // Writes the `length` characters of a record to the stream, without a line end; false on a
    // failed or short write.
    static bool PutDEMRecord(void* handle, std::FILE* stream, char const* record, int length);

    // Copies at most `width` characters (up to a zero) into `destination` (width + 1 bytes) and
    // terminates them; `trim` drops trailing spaces.
    static void GetString(char const* field, char* destination, int width, bool trim);
    static void GetChar(char const* field, char& value);
    // Leading blanks, an optional sign, then digits up to the first other character; beyond
    // int's range the value saturates.
    static void GetInt(char const* field, int& value, int width);
    // As GetInt, but only when IsFieldNumeric holds; else false and `value` unchanged.
    static bool GetCheckedInt(char const* field, int& value, int width);
    // A real number as the C library reads one in the C locale, with D or d also taken as the
    // exponent letter; a field without a number gives 0.
    static void GetDouble(char const* field, double& value, int width);
    static void GetFloat(char const* field, float& value, int width);
    // At least one digit and nothing but digits, blanks, '+', '-' and '.'.
    static bool IsFieldNumeric(char const* field, int width);
    static bool IsFieldBlank(char const* field, int width);

    // Left-aligned text cut to `width`, padded with spaces.
    static void PutString(char* field, char const* text, int width);
    static void PutChar(char* field, char value);
    // Fortran Iw.
    static void PutInt(char* field, int value, int width);
    // Fortran Fw.d, rounded half away from zero.
    static void PutDoubleF(char* field, double value, int width, int decimals);
    // 'F' or 'f': Fw.d; 'E' or 'e': Ew.d; any other letter: Dw.d. An exponent form that is one
    // or two columns too wide drops decimals to fit.
    static void PutDouble(char* field, double value, int width, int decimals, char format);
    static void PutFloat(char* field, float value, int width, int decimals, char format);
    // value = mantissa x 10^exponent with 0.1 <= |mantissa| < 1 (both 0 for 0).
    static void SplitDouble(double value, double& mantissa, int& exponent);

    // Copies at most `count` characters, stopping at a zero, and always terminates the copy.
    static void CopyBuffer(char* destination, char const* source, int count);
    // The same without the terminating zero.
    static void CopyChars(char* destination, char const* source, int count);
    // Spaces into positions from .. to - 1.
    static void PadBuffer(char* buffer, int from, int to);
    // Offset of the first (last) CR or LF among the first `count` characters, or -1.
    static int FindEOL(char const* buffer, int count);
    static int FindEOLRev(char const* buffer, int count);
    // Moves the cursor past blanks, counting down `remaining`; true while characters remain.
    static bool FindNonSpace(char const*& cursor, int& remaining);
    static bool IsFloatChar(char c);

    // Finds the latitude, longitude and SDTS markers in a zero-terminated title, in that order.
    static bool IsSDTSHeader(char const* title, int& latitudeOffset, int& longitudeOffset, int& sdtsOffset);
    // An angle in degrees written as degrees, minutes and seconds after an optional marker; S
    // after a latitude marker and W after a longitude marker make it negative.
    static bool GetSDTSDegrees(char const* text, int length, double& degrees);
    // One number after blanks; `consumed` counts the characters used.
    static bool GetSDTSDouble(char const* text, int length, double& value, int& consumed);
    // Removes characters from .. to - 1 of a zero-terminated text.
    static void TrimSDTSLatLon(char* text, int from, int to);
};

#endif
