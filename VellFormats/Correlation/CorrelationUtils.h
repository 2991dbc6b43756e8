// Path, text and byte-order helpers shared by the side-file correlations.
#ifndef VELLFORMATS_CORRELATION_CORRELATIONUTILS_H
#define VELLFORMATS_CORRELATION_CORRELATIONUTILS_H

#include <cstdint>

// Size of every part buffer the path helpers fill or read, terminator included.
constexpr int kCorrelationPathPartBytes = 2048;

// Splits a path into drive (always empty here), directory, base name and extension; any
// output may be null, each must hold kCorrelationPathPartBytes bytes. The directory is the
// text before the last "/" ("/" for the root, "." without any "/"); the extension runs from
// the first "." of the last component unless that component starts with ".". A path too long
// for the buffers yields empty parts, so that it names no file.
void splitpath(char const* path, char* drive, char* dir, char* fname, char* ext);

// Joins the parts into `out` of `size` bytes: "./" before a relative directory that does not
// start with ".", "/" between directory and name, "." before an extension, and a trailing "/"
// when there is no name (the extension then being ignored). Answers 0, or -1 with `out`
// empty when the result does not fit.
int makepath(int size, char* out, char const* drive, char const* dir, char const* fname, char const* ext);

// Lower-cases the text in place and returns it.
char* strlwr(char* text);

// 0 when the first `n` bytes of both texts are equal ignoring case, else -1; a text ending
// within those bytes compares unequal. No ordering is given.
int strnicmp(char const* a, char const* b, int n);

class CorrelationUtils {
public:
    // The first byte after the first line end (a line feed, or a carriage return when the text
    // has no line feed), past any further line feeds and carriage returns; null when the text
    // has no line end.
    static char const* getNextWordPtr(char const* text);

    // Copies the line at the cursor into `line` without its carriage returns and moves the
    // cursor past its line feed. False at the end of the text. `line` must hold the whole text.
    static bool returnALine(char*& cursor, char*& line);

    // Reverses the byte order of every number of a record of the given layout type (-1 to 19;
    // other types are left alone). The record must be as large as its layout.
    static void swab_segment(char* record, int type);

    // Walks the layout string `repeat` times over the record at `*cursor`, reversing each 16-,
    // 32- and 64-bit value and moving the cursor on; answers where the walk stopped (the end
    // of the string or the ")" closing a group), the string itself when `repeat` is 0 or less,
    // or null at a character that is not part of a layout.
    static unsigned char* DecodeSequence(unsigned char* sequence, int repeat, unsigned char** cursor);

    // Reverse the bytes of each of `count` values in place; the values need no alignment.
    static void swabns(unsigned short* values, int count);
    static void swabnl(std::uint32_t* values, int count);
    static void swabnd(double* values, int count);
    static void swabn(unsigned short* values, unsigned short count);

    static unsigned short swab1(unsigned short value);
    static std::uint32_t swab1l(std::uint32_t value);

    // The layouts of the raster-header record family; row n + 1 describes type n. Letters:
    // s 16-bit, l 32-bit, d 64-bit values, c bytes left alone, each after an optional count;
    // "(...)" repeats a group.
    static constexpr int kLayoutRows = 22;
    static constexpr int kLayoutBytes = 32;
    static char const struct_def[kLayoutRows][kLayoutBytes];
};

#endif
