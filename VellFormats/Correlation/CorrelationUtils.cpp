// Path, text and byte-order helpers shared by the side-file correlations.
#include "VellFormats/Correlation/CorrelationUtils.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Splits and joins paths, compares and lower-cases text, steps through lines and reverses the byte
// order of binary records. Record swapping is driven by text: swab_segment picks a row of
// struct_def, DecodeSequence passes it to walkLayout, and that parses counts and letters while a
// shared cursor advances through the record and reverseEach flips the numbers. The array functions
// call reverseEach directly. Records and line buffers carry no length, so callers must provide
// enough room.
void clearPart(char* part)
{
    if (part != nullptr)
        part[0] = '\0';
}

// Writes length + 1 bytes. splitpath turns away paths of kCorrelationPathPartBytes or more
// beforehand, so any piece fits a part buffer with its terminator.
void copyPart(char* part, char const* text, std::size_t length)
{
    if (part == nullptr)
        return;
    std::memcpy(part, text, length);
    part[length] = '\0';
}

bool present(char const* part) { return part != nullptr && part[0] != '\0'; }

// Swaps from both ends towards the middle: at width 4, 01 02 03 04 becomes 04 03 02 01. Working on
// single bytes lets the values sit at unaligned addresses; a count of 0 or less does nothing.
void reverseEach(unsigned char* bytes, long long count, int width)
{
    for (long long i = 0; i < count; ++i, bytes += width)
        for (int low = 0, high = width - 1; low < high; ++low, --high) {
            unsigned char const t = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = t;
        }
}

// Counts of the fixed layouts are small; a larger one only has to stay within int.
constexpr int kMaxLayoutCount = 1 << 24;

// One pass over a layout string; with `apply` false only the end is found.
unsigned char* walkLayout(unsigned char* p, unsigned char** cursor, bool apply)
{
    // Each turn consumes one optional count and one letter or group. The walk stops with p still
    // on the terminator or closing bracket, so that the caller can tell which it was.
    for (;;) {
        if (*p == '\0' || *p == ')')
            return p;
        // A letter without digits counts once: "2cs4c20d" skips 2 bytes, swaps one 16-bit value,
        // skips 4 bytes and swaps 20 doubles, 168 bytes in all.
        int count = 1;
        if (std::isdigit(*p)) {
            count = 0;
            while (std::isdigit(*p)) {
                // Further digits are consumed but no longer added. The test comes before the
                // multiplication, so count reaches at most 167,772,159.
                if (count < kMaxLayoutCount)
                    count = count * 10 + (*p - '0');
                ++p;
            }
        }
        int width = 0;
        switch (*p) {
        case '\0':
            return p;
        case 's':
            width = 2;
            break;
        case 'l':
            width = 4;
            break;
        case 'd':
            width = 8;
            break;
        case 'c':
            if (apply)
                *cursor += count;
            ++p;
            continue;
        case '(': {
            unsigned char* end = p + 1;
            // A group that is not applied is still parsed once, because the position of its
            // closing bracket is needed to go on; the cursor stays where it is.
            if (count <= 0 || !apply) {
                end = walkLayout(p + 1, cursor, false);
            } else {
                // Every round parses the same text again while the cursor keeps moving, so
                // "20(ssssll)" covers 20 consecutive items of 16 bytes.
                for (int r = 0; r < count && end != nullptr; ++r)
                    end = walkLayout(p + 1, cursor, true);
            }
            if (end == nullptr)
                return nullptr;
            // An unclosed group ends on the terminator, which must not be stepped over; the next
            // turn then returns there.
            p = *end == ')' ? end + 1 : end;
            continue;
        }
        default:
            // Null passes out through all enclosing groups. Numbers already reversed before the
            // bad character stay reversed.
            return nullptr;
        }
        if (apply) {
            reverseEach(*cursor, count, width);
            *cursor += static_cast<long long>(count) * width;
        }
        ++p;
    }
}

} // namespace

void splitpath(char const* path, char* drive, char* dir, char* fname, char* ext)
{
    // Clearing first means that every early return leaves empty strings in the outputs.
    clearPart(drive);
    clearPart(dir);
    clearPart(fname);
    clearPart(ext);
    if (path == nullptr || path[0] == '\0')
        return;
    std::size_t const length = std::strlen(path);
    if (length >= static_cast<std::size_t>(kCorrelationPathPartBytes))
        return;

    char const* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        copyPart(dir, ".", 1);
    } else {
        // A path ending in "/" names a directory: that directory, not its parent.
        std::size_t const dirLength = slash == path + length - 1 ? length - 1 : static_cast<std::size_t>(slash - path);
        // For "/x" the slash is at index 0, so the text before it is empty; storing "/" keeps the
        // path absolute.
        if (dirLength == 0)
            copyPart(dir, "/", 1);
        else
            copyPart(dir, path, dirLength);
    }

    char const* component = slash != nullptr ? slash + 1 : path;
    // The first dot divides, not the last: "scan.v2.tif" gives "scan" and ".v2.tif". Components
    // such as ".." or ".hidden.txt" stay whole as the name.
    char const* dot = component[0] != '.' ? std::strchr(component, '.') : nullptr;
    if (dot == nullptr) {
        copyPart(fname, component, std::strlen(component));
    } else {
        copyPart(fname, component, static_cast<std::size_t>(dot - component));
        copyPart(ext, dot, std::strlen(dot));
    }
}

int makepath(int size, char* out, char const* drive, char const* dir, char const* fname, char const* ext)
{
    if (out == nullptr || size <= 0)
        return -1;
    // The output is emptied before the parts are read, so it must not share a buffer with any of
    // them.
    out[0] = '\0';
    std::string result;
    if (present(drive))
        result += drive;
    if (present(dir)) {
        // "data" becomes "./data", while "/data" and "../data" stay as they are.
        if (dir[0] != '/' && dir[0] != '.')
            result += "./";
        result += dir;
    }
    if (present(fname)) {
        if (!result.empty() && result.back() != '/' && fname[0] != '/')
            result += '/';
        result += fname;
        if (present(ext)) {
            if (ext[0] != '.')
                result += '.';
            result += ext;
        }
    } else if (!result.empty() && result.back() != '/') {
        result += '/';
    }
    // Equality fails too, since the terminator needs a byte: a result of 10 characters needs a
    // size of 11.
    if (result.size() >= static_cast<std::size_t>(size))
        return -1;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

char* strlwr(char* text)
{
    if (text == nullptr)
        return text;
    for (char* p = text; *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

int strnicmp(char const* a, char const* b, int n)
{
    // This test precedes the null check, so a count of 0 or less answers equal even for null
    // texts.
    if (n <= 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    for (int i = 0; i < n; ++i) {
        // Two equal texts that both end early also differ: "abc" and "ABC" give 0 for n = 3 but -1
        // for n = 4.
        if (a[i] == '\0' || b[i] == '\0')
            return -1;
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return -1;
    }
    return 0;
}

// Rows are found by position, so their order must not change, and each text with its terminator
// must fit kLayoutBytes. An empty row leaves its record untouched. Type -1 spans 16 + 8 + 20 * 16
// = 344 bytes.
char const CorrelationUtils::struct_def[kLayoutRows][kLayoutBytes] = {
    "16cssss20(ssssll)",             // -1
    "",                              // 0
    "",                              // 1
    "ssss(2d2ddssssssl144c)",        // 2: raster_header
    "ssss256l",                      // 3
    "2d2ddssssssl144c",              // 4: image_parms
    "2cs4c20d",                      // 5
    "ssss(2d2d2d2dddsscc144c16c2c)", // 6
    "",                              // 7
    "ssss(2d2ddssssssl144c)",        // 8
    "",                              // 9
    "ssss(2d2ddssssssl144c)",        // 10
    "",                              // 11
    "s256c",                         // 12
    "ss256l",                        // 13
    "ssss(ddddddsssssss50c144c)",    // 14: raster_header_8
    "s6cl4cd32c32c",                 // 15
    "",                              // 16
    "",                              // 17
    "ddddddsssssss50c144c",          // 18: image_parms_8
    "s256c256c256c",                 // 19
    "",                              // 20
};

char const* CorrelationUtils::getNextWordPtr(char const* text)
{
    if (text == nullptr)
        return nullptr;
    char const* end = std::strchr(text, '\n');
    // A carriage return counts only if no line feed follows anywhere: "a\rb\nc" leads to "c".
    if (end == nullptr)
        end = std::strchr(text, '\r');
    if (end == nullptr)
        return nullptr;
    ++end;
    while (*end == '\n' || *end == '\r')
        ++end;
    return end;
}

bool CorrelationUtils::returnALine(char*& cursor, char*& line)
{
    // Zeroes the previous text up to its terminator, so the buffer must already hold a terminated
    // string on the first call.
    if (line != nullptr)
        for (char* p = line; *p != '\0'; ++p)
            *p = '\0';
    if (cursor == nullptr || *cursor == '\0' || line == nullptr)
        return false;
    char* out = line;
    while (*cursor != '\0' && *cursor != '\n') {
        if (*cursor != '\r')
            *out++ = *cursor;
        ++cursor;
    }
    *out = '\0';
    if (*cursor == '\n')
        ++cursor;
    return true;
}

void CorrelationUtils::swab_segment(char* record, int type)
{
    // Type 20 passes as well; it selects the last row, which is empty.
    if (record == nullptr || type < -1 || type > kLayoutRows - 2)
        return;
    unsigned char layout[kLayoutBytes];
    std::memcpy(layout, struct_def[type + 1], kLayoutBytes);
    unsigned char* cursor = reinterpret_cast<unsigned char*>(record);
    DecodeSequence(layout, 1, &cursor);
}

unsigned char* CorrelationUtils::DecodeSequence(unsigned char* sequence, int repeat, unsigned char** cursor)
{
    if (sequence == nullptr || cursor == nullptr || *cursor == nullptr || repeat <= 0)
        return sequence;
    unsigned char* end = sequence;
    // Each repetition restarts the layout but not the cursor: "sl" repeated twice covers 12
    // consecutive bytes.
    for (int r = 0; r < repeat && end != nullptr; ++r)
        end = walkLayout(sequence, cursor, true);
    return end;
}

void CorrelationUtils::swabns(unsigned short* values, int count)
{
    if (values != nullptr)
        reverseEach(reinterpret_cast<unsigned char*>(values), count, 2);
}

void CorrelationUtils::swabnl(std::uint32_t* values, int count)
{
    if (values != nullptr)
        reverseEach(reinterpret_cast<unsigned char*>(values), count, 4);
}

void CorrelationUtils::swabnd(double* values, int count)
{
    if (values != nullptr)
        reverseEach(reinterpret_cast<unsigned char*>(values), count, 8);
}

void CorrelationUtils::swabn(unsigned short* values, unsigned short count) { swabns(values, count); }

unsigned short CorrelationUtils::swab1(unsigned short value)
{
    // The operands are promoted to int, so the cast is what drops the excess: 0x1234 gives
    // 0x123412, cut to 0x3412.
    return static_cast<unsigned short>((value >> 8) | (value << 8));
}

std::uint32_t CorrelationUtils::swab1l(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}
