// Conversion between UTF-8 and UTF-32 text by the rules of the Unicode standard.
#include "platform/ConvertUTF.h"

#include <cstddef>

namespace {

constexpr UTF32 kMaxCodePoint = 0x10FFFF;

bool isSurrogate(UTF32 c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Bytes that may follow a lead byte in a well-formed sequence: the second byte's range depends on
// the lead (it excludes overlong forms, surrogates and values past U+10FFFF), the later bytes are
// always 80 to BF.
struct LeadRule {
    std::ptrdiff_t length; // 0 for a byte that cannot start a sequence
    UTF8 secondLow;
    UTF8 secondHigh;
    UTF32 leadBits;
};

LeadRule ruleFor(UTF8 lead, bool allowSurrogates)
{
    if (lead < 0x80)
        return {1, 0, 0, lead};
    if (lead < 0xC2)
        return {0, 0, 0, 0}; // continuation bytes and the overlong leads C0, C1
    if (lead < 0xE0)
        return {2, 0x80, 0xBF, static_cast<UTF32>(lead & 0x1F)};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF, 0};
    if (lead == 0xED && !allowSurrogates)
        return {3, 0x80, 0x9F, 0xD};
    if (lead < 0xF0)
        return {3, 0x80, 0xBF, static_cast<UTF32>(lead & 0x0F)};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF, 0};
    if (lead < 0xF4)
        return {4, 0x80, 0xBF, static_cast<UTF32>(lead & 0x07)};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F, 4};
    return {0, 0, 0, 0}; // F5 to FF would encode past U+10FFFF
}

// Runs `step` over the source, one character a call, until it reports anything but success or
// the source is used up; leaves both start pointers past what was converted.
template <typename Source, typename Target, typename Step>
ConversionResult convert(Source const** sourceStart, Source const* sourceEnd, Target** targetStart,
                         Target* targetEnd, Step step)
{
    if (sourceStart == nullptr || targetStart == nullptr)
        return sourceIllegal;
    Source const* source = *sourceStart;
    Target* target = *targetStart;
    if (source == nullptr || source >= sourceEnd)
        return source == nullptr && source != sourceEnd ? sourceIllegal : conversionOK;
    ConversionResult result = conversionOK;
    while (source < sourceEnd && result == conversionOK)
        result = step(source, sourceEnd, target, targetEnd);
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

extern "C" ConversionResult ConvertUTF8toUTF32(UTF8 const** sourceStart, UTF8 const* sourceEnd,
                                               UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags)
{
    bool const allowSurrogates = flags == lenientConversion;
    auto step = [allowSurrogates](UTF8 const*& source, UTF8 const* end, UTF32*& target, UTF32* targetEnd) {
        LeadRule const rule = ruleFor(*source, allowSurrogates);
        if (rule.length == 0)
            return sourceIllegal;
        std::ptrdiff_t const available = end - source;
        UTF32 c = rule.leadBits;
        std::ptrdiff_t seen = 1;
        for (; seen < rule.length && seen < available; ++seen) {
            UTF8 const b = source[seen];
            UTF8 const low = seen == 1 ? rule.secondLow : 0x80;
            UTF8 const high = seen == 1 ? rule.secondHigh : 0xBF;
            if (b < low || b > high)
                return sourceIllegal;
            c = (c << 6) | (b & 0x3F);
        }
        if (seen < rule.length)
            return sourceExhausted;
        if (target == nullptr || target >= targetEnd)
            return targetExhausted;
        *target++ = c;
        source += rule.length;
        return conversionOK;
    };
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, step);
}

extern "C" ConversionResult ConvertUTF32toUTF8(UTF32 const** sourceStart, UTF32 const* sourceEnd,
                                               UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags)
{
    bool const allowSurrogates = flags == lenientConversion;
    auto step = [allowSurrogates](UTF32 const*& source, UTF32 const*, UTF8*& target, UTF8* targetEnd) {
        UTF32 const c = *source;
        if (c > kMaxCodePoint || (isSurrogate(c) && !allowSurrogates))
            return sourceIllegal;
        std::ptrdiff_t const length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (target == nullptr || target >= targetEnd || targetEnd - target < length)
            return targetExhausted;
        static UTF8 const leadMarks[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
        UTF32 rest = c;
        for (std::ptrdiff_t i = length - 1; i > 0; --i) {
            target[i] = static_cast<UTF8>(0x80 | (rest & 0x3F));
            rest >>= 6;
        }
        target[0] = static_cast<UTF8>(leadMarks[length] | rest);
        target += length;
        ++source;
        return conversionOK;
    };
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, step);
}
