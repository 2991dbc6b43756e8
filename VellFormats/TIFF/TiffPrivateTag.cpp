// Private TIFF tags as properties, their names, and the no-data value kept in one of them.
#include "VellFormats/Correlation/SideFileAccess.h"
#include "Vell/FileIdentity.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/VellResourceFinder.h"

#include <geotiff/xtiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A private tag is addressed by a property name made of this prefix and five decimal digits, for
// example $TIFF_Private_Tag#50000. isPrivateTag() checks that form and tagId() reads the number
// out of it, so a change here changes which names both accept.
char const kPrefix[] = "$TIFF_Private_Tag#";
constexpr std::size_t kPrefixBytes = sizeof kPrefix - 1;
constexpr std::size_t kDigits = 5;

// Tags libtiff keeps in its own directory record or hands to a codec, rather than among its
// custom values: setting one of them from bytes would overwrite the image's own description.
constexpr std::uint16_t kLibraryTags[] = {
    254,   255,   256,   257,   258,   259,   262,   263,   266,   273,   274,   277,   278,  279,  280, 281,
    282,   283,   284,   286,   287,   288,   289,   290,   291,   292,   293,   296,   297,  300,  301, 317,
    320,   321,   322,   323,   324,   325,   326,   327,   328,   330,   333,   334,   338,  339,  340, 341,
    347,   512,   513,   514,   515,   519,   520,   521,   530,   531,   532,   32995, 32996, 32997, 32998};

// Lets write() refuse the tags above. The search is binary, so the table has to stay in ascending
// order; a tag added out of order could be missed.
bool isLibraryTag(std::uint32_t tag)
{
    return std::binary_search(std::begin(kLibraryTags), std::end(kLibraryTags), tag);
}

// Whether the directory holds the tag among libtiff's custom values.
bool hasCustomValue(tiff* handle, std::uint32_t tag)
{
    int const count = TIFFGetTagListCount(handle);
    for (int i = 0; i < count; ++i)
        if (TIFFGetTagListEntry(handle, i) == tag)
            return true;
    return false;
}

} // namespace

// Private tag.

TiffPrivateTag::TiffPrivateTag(unsigned short tag, TiffDataType type)
    : FormatCodecClonableProperty(kCodecSpecific, 0), TiffProperty(TiffFormatCodec::kTiffPrivateTag), mTag(tag),
      mDataType(type), mNumItems(0), mBytes()
{
    mUsage = 2;
    mLevel = 1;
    VellResourceFinder::formatLoadString(14175, mName);
    VellResourceFinder::formatLoadString(14176, mDescription);
}

unsigned short TiffPrivateTag::tagId() const { return mTag; }

TiffPrivateTag::TiffDataType TiffPrivateTag::dataType() const { return mDataType; }

unsigned long TiffPrivateTag::numItems() const { return mNumItems; }

// A type of unknown width has a numDataBytes() of 0 and so cannot be valid. write() relies on this
// when it divides by the item width and looks at the last byte.
bool TiffPrivateTag::isValid() const { return !mBytes.empty() && mBytes.size() == numDataBytes(); }

unsigned int TiffPrivateTag::bytesPerItem(int type)
{
    switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
        return 1;
    case kTiffShort:
    case kTiffSShort:
        return 2;
    case kTiffLong:
    // A rational is one float here, 4 bytes, and not the 8 bytes of numerator and denominator it
    // takes in a file; createTag() narrows its input to match.
    case kTiffRational:
    case kTiffSLong:
    case kTiffSRational:
    case kTiffFloat:
        return 4;
    case kTiffDouble:
        return 8;
    default:
        return 0;
    }
}

unsigned long TiffPrivateTag::numDataBytes() const
{
    return static_cast<unsigned long>(mNumItems) * bytesPerItem(mDataType);
}

namespace {

// Integers wider than the 32-bit items of LONG and SLONG tags: where long has 64 bits, the
// element types written for those tags.
template <class T>
constexpr bool kWideInteger = std::is_integral<T>::value && sizeof(T) == 8;

// Whether `value` is an item of a LONG (unsigned) or SLONG (signed) tag.
template <class T>
bool fitsLongItem(T value, bool signedItems)
{
    // Negative values are settled before the unsigned cast below, which would turn -1 into
    // 18446744073709551615. A LONG takes none of them, an SLONG those from -2147483648 up.
    if constexpr (std::is_signed<T>::value) {
        if (value < 0)
            return signedItems && value >= std::numeric_limits<std::int32_t>::min();
    }
    auto const magnitude = static_cast<std::uint64_t>(value);
    return magnitude <= (signedItems ? std::uint64_t(std::numeric_limits<std::int32_t>::max())
                                     : std::uint64_t(std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// The setValue() overloads end here. The count is in items, while getItems() takes its size in
// bytes. Input refused by the checks below leaves the earlier value and item count as they were.
template <class T>
bool TiffPrivateTag::setItems(T const* values, unsigned long count)
{
    if (values == nullptr || count == 0 || count > std::numeric_limits<std::uint32_t>::max())
        return false;
    if constexpr (kWideInteger<T>) {
        if (mDataType == kTiffLong || mDataType == kTiffSLong) {
            // The items are narrowed into a buffer of their own, so one out of range halfway
            // through leaves the tag untouched. Three 8-byte longs, 24 bytes, become 12 bytes
            // here.
            std::vector<unsigned char> items(std::size_t(count) * 4);
            for (unsigned long i = 0; i < count; ++i) {
                if (!fitsLongItem(values[i], mDataType == kTiffSLong))
                    return false;
                // Two's complement keeps a negative SLONG item in its 32 bits.
                auto const item = static_cast<std::uint32_t>(values[i]);
                std::memcpy(items.data() + std::size_t(i) * 4, &item, 4);
            }
            mNumItems = static_cast<std::uint32_t>(count);
            return storeValue(items.data(), items.size());
        }
    }
    // Bytes as they are for an element as wide as the type's item, 64-bit longs for DOUBLE too.
    if (sizeof(T) != bytesPerItem(mDataType))
        return false;
    // numDataBytes() multiplies by mNumItems, so the count has to be in place before the next line
    // asks for it. The test above looks at width alone: a float put into a LONG tag keeps its own
    // bit pattern.
    mNumItems = static_cast<std::uint32_t>(count);
    return storeValue(values, numDataBytes());
}

bool TiffPrivateTag::setValue(unsigned char const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(char const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(unsigned short const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(short const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(unsigned int const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(int const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(unsigned long const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(long const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(float const* values, unsigned long count) { return setItems(values, count); }
bool TiffPrivateTag::setValue(double const* values, unsigned long count) { return setItems(values, count); }

bool TiffPrivateTag::storeValue(void const* bytes, unsigned long n)
{
    // Clearing first means that a refused store leaves a tag for which isValid() is false.
    mBytes.clear();
    if (bytes == nullptr || n == 0)
        return false;
    auto const* first = static_cast<unsigned char const*>(bytes);
    mBytes.assign(first, first + n);
    return true;
}

// Copies the value out for the getValue() overloads. A buffer too small for the value gets the
// part that fits and the result is still true, so a caller that wants all of it sizes the buffer
// from numItems() and the width of its own element type.
template <class T>
bool TiffPrivateTag::getItems(T* buffer, unsigned long size) const
{
    if constexpr (kWideInteger<T>) {
        if (mDataType == kTiffLong || mDataType == kTiffSLong) {
            if (buffer == nullptr || mBytes.empty())
                return false;
            // Items take 4 bytes in the tag but 8 in the buffer: 20 bytes of buffer have room for
            // 2 of 3 stored items.
            std::size_t const items = std::min<std::size_t>(size / sizeof(T), mBytes.size() / 4);
            // Filled apart from the buffer, so a refusal in the loop leaves the caller's memory
            // unchanged.
            std::vector<T> widened(items);
            for (std::size_t i = 0; i < items; ++i) {
                std::uint32_t item = 0;
                std::memcpy(&item, mBytes.data() + i * 4, 4);
                if (mDataType == kTiffLong) {
                    // Widened as unsigned, so the bits FFFFFFFF come out as 4294967295 and not as
                    // -1.
                    widened[i] = static_cast<T>(item);
                    continue;
                }
                // Going through int32_t carries the sign along: the bits FFFFFFFE become -2, where
                // a direct cast would give 4294967294.
                auto const value = static_cast<std::int32_t>(item);
                if (std::is_unsigned<T>::value && value < 0)
                    return false;
                widened[i] = static_cast<T>(value);
            }
            std::copy(widened.begin(), widened.end(), buffer);
            return true;
        }
    }
    if (sizeof(T) != bytesPerItem(mDataType))
        return false;
    return retrieveValue(buffer, std::min(size, numDataBytes()));
}

bool TiffPrivateTag::getValue(unsigned char* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(char* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(unsigned short* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(short* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(unsigned int* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(int* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(unsigned long* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(long* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(float* buffer, unsigned long size) const { return getItems(buffer, size); }
bool TiffPrivateTag::getValue(double* buffer, unsigned long size) const { return getItems(buffer, size); }

bool TiffPrivateTag::retrieveValue(void* buffer, unsigned long n) const
{
    if (buffer == nullptr || mBytes.empty())
        return false;
    std::memcpy(buffer, mBytes.data(), std::min<std::size_t>(n, mBytes.size()));
    return true;
}

// Adds the tag to the current directory, first making it known to libtiff if need be. Tag 0, an
// incomplete value and libtiff's own tags are refused before the handle is used.
bool TiffPrivateTag::write(tiff* handle) const
{
    if (handle == nullptr || mTag == 0 || !isValid() || isLibraryTag(mTag))
        return false;
    std::vector<unsigned char> items(mBytes);
    // libtiff finds the end of a text passed without a count by its closing zero. The letters abc
    // stored without one go out as 4 bytes, while the property itself keeps 3.
    if (mDataType == kTiffAscii && items.back() != 0) {
        if (items.size() >= std::numeric_limits<std::uint32_t>::max())
            return false;
        items.push_back(0);
    }
    if (TIFFFindField(handle, mTag, TIFF_ANY) == nullptr) {
        // libtiff copies the description; counts are 32-bit as for the tags it finds in files.
        static char kName[] = "PrivateTag";
        // Text is handed over as a bare zero-ended string. Other types pass a 32-bit count ahead
        // of the array, hence TIFF_VARIABLE2 and a pass-count flag of 1; getTag() picks its call
        // by the same parts of a field's description.
        bool const text = mDataType == kTiffAscii;
        TIFFFieldInfo const description = {mTag,
                                           static_cast<short>(text ? TIFF_VARIABLE : TIFF_VARIABLE2),
                                           static_cast<short>(text ? TIFF_VARIABLE : TIFF_VARIABLE2),
                                           static_cast<TIFFDataType>(mDataType),
                                           FIELD_CUSTOM,
                                           1,
                                           static_cast<unsigned char>(text ? 0 : 1),
                                           kName};
        // This call reports success as 0, unlike TIFFSetField(), which returns 1.
        if (TIFFMergeFieldInfo(handle, &description, 1) != 0)
            return false;
    }
    // The count comes from the bytes and not from mNumItems, which leaves out an added zero.
    return TiffLocal::setFieldItems(handle, mTag, mDataType, static_cast<std::uint32_t>(items.size() / bytesPerItem(mDataType)),
                                    items.data());
}

// Handler.

void TiffPrivateTagHandler::getPrivateTagName(unsigned short tag, Vell::StringBuffer& name)
{
    TiffFormatCodec::getPrivateTagName(tag, name);
}

// Accepts single-byte names alone, and ignores whatever follows the five characters after the
// prefix.
bool TiffPrivateTagHandler::isPrivateTag(Vell::StringBuffer const& name)
{
    if (name.type() != Vell::StringBuffer::kSingleByte || name.numDataBytes() <= 0 || name.data() == nullptr)
        return false;
    std::string const text(reinterpret_cast<char const*>(name.data()), static_cast<std::size_t>(name.numDataBytes()));
    // A text shorter than the prefix fails this comparison, so the substr() below starts within
    // the text.
    if (text.compare(0, kPrefixBytes, kPrefix) != 0)
        return false;
    // The digits are the next five characters before any zero.
    std::string const digits = text.substr(kPrefixBytes, kDigits).c_str();
    // Shorter numbers need leading zeros: 00700 is accepted, 700 at the end of a name is not.
    if (digits.size() != kDigits)
        return false;
    return std::strtol(digits.c_str(), nullptr, 10) > 0;
}

unsigned short TiffPrivateTagHandler::tagId(Vell::StringBuffer const& name)
{
    // This check also makes sure that the prefix and five characters are there, so they are read
    // below without a further length test. The 0 tells getTag() that there is no tag to look for.
    if (!isPrivateTag(name))
        return 0;
    std::string const digits(reinterpret_cast<char const*>(name.data()) + kPrefixBytes, kDigits);
    return static_cast<unsigned short>(std::strtol(digits.c_str(), nullptr, 10));
}

// Reads a tag of the current directory into a new TiffPrivateTag that the caller owns, or returns
// null. TIFFGetField() is variadic: what it writes through its pointers depends on the field's
// description, so each branch below has to match one calling form exactly.
TiffPrivateTag* TiffPrivateTagHandler::getTag(tiff* handle, Vell::StringBuffer const& name)
{
    if (handle == nullptr)
        return nullptr;
    std::uint32_t const tag = tagId(name);
    TIFFField const* field = tag != 0 ? TIFFFindField(handle, tag, TIFF_ANY) : nullptr;
    // A known field does not mean that the directory has a value for it. The list also leaves out
    // tags that libtiff keeps in its own record.
    if (field == nullptr || !hasCustomValue(handle, tag))
        return nullptr;
    // This borrows libtiff's memory or the local union below; createTag() copies the items before
    // either goes away.
    TiffTagValue value{field, 0, nullptr};
    int const readCount = TIFFFieldReadCount(field);
    // libtiff hands a single item over by value, in its own width.
    union {
        std::uint8_t byte;
        std::uint16_t shortValue;
        std::uint32_t longValue;
        float floatValue;
        double doubleValue;
    } single{};
    if (TIFFFieldPassCount(field)) {
        void* items = nullptr;
        int got = 0;
        // The count variable must have the width that libtiff writes: 32 bits for TIFF_VARIABLE2,
        // otherwise 16.
        if (readCount == TIFF_VARIABLE2) {
            std::uint32_t count = 0;
            got = TIFFGetField(handle, tag, &count, &items);
            value.count = count;
        } else {
            std::uint16_t count = 0;
            got = TIFFGetField(handle, tag, &count, &items);
            value.count = count;
        }
        if (got != 1)
            return nullptr;
        value.value = items;
    } else if (TIFFFieldDataType(field) == TIFF_ASCII) {
        char* text = nullptr;
        if (TIFFGetField(handle, tag, &text) != 1 || text == nullptr)
            return nullptr;
        std::size_t const length = std::strlen(text);
        if (length >= std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        value.count = static_cast<std::uint32_t>(length + 1);
        value.value = text;
    } else if (readCount == 1 && TIFFFieldWriteCount(field) == 1) {
        // The members of the union share one address, so the item lands at its start whatever its
        // width.
        if (TIFFGetField(handle, tag, &single) != 1)
            return nullptr;
        value.count = 1;
        value.value = &single;
    } else if (readCount > 1 && TIFFFieldWriteCount(field) == readCount) {
        void* items = nullptr;
        if (TIFFGetField(handle, tag, &items) != 1)
            return nullptr;
        // A fixed-size array comes as a pointer alone; its length is the one the field declares.
        value.count = static_cast<std::uint32_t>(readCount);
        value.value = items;
    } else {
        return nullptr;
    }
    return createTag(value);
}

TiffPrivateTag* TiffPrivateTagHandler::getTag(Vell::StringBuffer const& path, Vell::StringBuffer const& name)
{
    tiff* handle = TiffLocal::openRegularFile(Vell::singleByteText(path));
    if (handle == nullptr)
        return nullptr;
    // The tag holds its own copy of the bytes, so the file can be closed before the tag is
    // returned.
    TiffPrivateTag* tag = getTag(handle, name);
    XTIFFClose(handle);
    return tag;
}

// Turns items as libtiff holds them into a property that the caller has to delete. Their width in
// memory must be that of bytesPerItem(), except that rationals held as 8-byte doubles are
// converted; any other width gives null.
TiffPrivateTag* TiffPrivateTagHandler::createTag(TiffTagValue const& value)
{
    if (value.field == nullptr || value.value == nullptr)
        return nullptr;
    int const type = static_cast<int>(TIFFFieldDataType(value.field));
    unsigned int const itemBytes = TiffPrivateTag::bytesPerItem(type);
    // An empty text passes, as it gets its closing zero below and so ends up with one item.
    if (itemBytes == 0 || (value.count == 0 && type != TIFF_ASCII))
        return nullptr;
    int const storedBytes = TIFFFieldSetGetSize(value.field);
    bool const rational = type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    std::vector<unsigned char> bytes;
    if (rational && storedBytes == 8) {
        // Rationals travel as floats.
        bytes.resize(std::size_t(value.count) * 4);
        for (std::uint32_t i = 0; i < value.count; ++i) {
            double item;
            std::memcpy(&item, static_cast<unsigned char const*>(value.value) + std::size_t(i) * 8, 8);
            float const narrowed = static_cast<float>(item);
            std::memcpy(bytes.data() + std::size_t(i) * 4, &narrowed, 4);
        }
    } else if (storedBytes == static_cast<int>(itemBytes)) {
        auto const* first = static_cast<unsigned char const*>(value.value);
        bytes.assign(first, first + std::size_t(value.count) * itemBytes);
    } else {
        return nullptr;
    }
    // A text ends with its zero whatever the file held.
    if (type == TIFF_ASCII && (bytes.empty() || bytes.back() != 0)) {
        if (bytes.size() >= std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        bytes.push_back(0);
    }
    // The enumerators of TiffDataType are taken to have libtiff's own type numbers; write() casts
    // the other way without a table either.
    auto* tag = new TiffPrivateTag(static_cast<unsigned short>(TIFFFieldTag(value.field)),
                                   static_cast<TiffPrivateTag::TiffDataType>(type));
    // The element type only has to match the item's width: the bytes are copied as they are.
    unsigned long const count = static_cast<unsigned long>(bytes.size() / itemBytes);
    void const* items = bytes.data();
    bool stored = false;
    switch (itemBytes) {
    case 1:
        stored = tag->setValue(static_cast<unsigned char const*>(items), count);
        break;
    case 2:
        stored = tag->setValue(static_cast<unsigned short const*>(items), count);
        break;
    case 4:
        stored = tag->setValue(static_cast<unsigned int const*>(items), count);
        break;
    default:
        stored = tag->setValue(static_cast<double const*>(items), count);
        break;
    }
    if (!stored) {
        delete tag;
        return nullptr;
    }
    return tag;
}

// No-data value.

TiffVoidDataProperty::TiffVoidDataProperty() : FormatCodecClonableProperty()
{
    VellResourceFinder::formatLoadString(14219, mName);
    VellResourceFinder::formatLoadString(14220, mDescription);
}

bool TiffVoidDataProperty::setDataType(DataType type)
{
    if (type != kShortValue && type != kIntValue && type != kFloatValue)
        return false;
    return FormatCodecVoidDataProperty::setDataType(type);
}

// Writes the value as decimal text in an ASCII tag, through TiffPrivateTag.
bool TiffVoidDataProperty::write(tiff* handle) const
{
    // A double holds each 16-bit and 32-bit integer and each float exactly, so one print format
    // serves all the cases.
    double value = 0.0;
    bool have = false;
    switch (dataType()) {
    case kShortValue: {
        std::int16_t v = 0;
        have = getValue(v);
        value = v;
        break;
    }
    case kIntValue: {
        std::int32_t v = 0;
        have = getValue(v);
        value = v;
        break;
    }
    case kFloatValue: {
        float v = 0.0f;
        have = getValue(v);
        value = v;
        break;
    }
    case kDoubleValue:
        have = getValue(value);
        break;
    default:
        break;
    }
    if (!have || handle == nullptr)
        return false;
    // "%f" of the largest double needs some 320 characters.
    char text[512];
    int length = 0;
    {
        SideFile::ClassicNumbers const classic;
        // A short of -9999 becomes -9999.000000, which is 12 characters.
        length = std::snprintf(text, sizeof text, "%f", value);
    }
    // The length is the one the full text needs, so 512 or more means that it was cut, and a
    // negative one that the conversion failed.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return false;
    TiffPrivateTag tag(kTag, TiffPrivateTag::kTiffAscii);
    // The length passed includes the closing zero, 13 in the example above, so write() has none to
    // add. If the store failed, write() refuses the tag.
    tag.setValue(reinterpret_cast<unsigned char const*>(text), static_cast<unsigned long>(length) + 1);
    return tag.write(handle);
}
