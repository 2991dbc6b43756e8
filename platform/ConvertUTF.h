// Conversion between UTF-8 and UTF-32 text by the rules of the Unicode standard.
#ifndef ZEBPLATFORM_CONVERTUTF_H
#define ZEBPLATFORM_CONVERTUTF_H

typedef unsigned int UTF32;
typedef unsigned char UTF8;

typedef enum {
    conversionOK = 0,    // the whole source was converted
    sourceExhausted = 1, // the source ends inside a character
    targetExhausted = 2, // the next character does not fit the target
    sourceIllegal = 3    // the next character is ill-formed
} ConversionResult;

typedef enum {
    // Only well-formed text: no surrogate code points, nothing above U+10FFFF, shortest forms.
    strictConversion = 0,
    // As strict, but surrogate code points (U+D800 to U+DFFF) pass in three-byte form.
    lenientConversion = 1
} ConversionFlags;

#ifdef __cplusplus
extern "C" {
#endif

// Each converts from *sourceStart up to sourceEnd into *targetStart up to targetEnd and stops at
// the first character that is ill-formed, cut off by sourceEnd, or does not fit before
// targetEnd. Both start pointers are left just past what was converted, so the character that
// stopped the conversion is the one at *sourceStart. Nothing is written at or past targetEnd.
// Null pointers answer sourceIllegal and change nothing.
ConversionResult ConvertUTF8toUTF32(UTF8 const** sourceStart, UTF8 const* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(UTF32 const** sourceStart, UTF32 const* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);

#ifdef __cplusplus
}
#endif

#endif
