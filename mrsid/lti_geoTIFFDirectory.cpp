// The GeoTIFF key directory: GeoKeyDirectoryTag 34735 with its parameters in 34736 and 34737,
// held as a list of keys and loaded from or saved into a TIFF directory.
#include "mrsid/lti_geoTIFFDirectory.h"

#include "mrsid/lt_sortedKeyList.h"
#include "mrsid/lt_utilException.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

using KeyList = LTSortedKeyList<GeoTIFFDirectory::GeoKey, &GeoTIFFDirectory::GeoKey::id>;

unsigned short const kKeyDirectoryTag = 34735;
unsigned short const kDoubleParamsTag = 34736;
unsigned short const kAsciiParamsTag = 34737;
unsigned short const kShort = 3;
unsigned short const kDouble = 12;
unsigned short const kAscii = 2;

// The values of a parameter entry for keys to take, or null when it is absent or of another type.
IFD::Entry const* parameters(IFD const& ifd, unsigned short tag, unsigned short type)
{
    IFD::Entry const* entry = ifd.findEntry(tag);
    return entry != nullptr && entry->type == type ? entry : nullptr;
}

// Takes `count` values at `first` from an entry of `available` values, counting them in `used`;
// false when they run past the entry or the keys together take more than it holds.
bool take(unsigned int first, unsigned int count, unsigned int available, unsigned long long& used)
{
    // The sum is 64 bits wide, so many keys of up to 65535 values each cannot wrap it. For an
    // entry of 5 values, first 3 with count 2 ends at 5 and passes, while first 4 with count 2
    // ends at 6 and fails. Two keys that both take values 0 to 4 pass the range test, but the
    // second brings `used` to 10 and fails there.
    used += count;
    return static_cast<unsigned long long>(first) + count <= available && used <= available;
}

} // namespace

GeoTIFFDirectory::GeoKey::GeoKey() : id(0), type(0), count(0), next(nullptr), data(nullptr) {}

GeoTIFFDirectory::GeoKey::GeoKey(unsigned short id_, unsigned short type_, unsigned short count_, void const* data_)
    : id(id_), type(type_), count(count_), next(nullptr), data(nullptr)
{
    // The size is in bytes: a DOUBLE key of 3 values needs 24. A count of 0 leaves `data` null, so
    // code that reads a key must look at its count first.
    std::size_t const size = static_cast<std::size_t>(count) * IFD::typeBytes(type);
    if (size == 0)
        return;
    // The nothrow form lets the failure leave as an LTUtilException carrying a status. The
    // destructor does not run for a constructor that throws, but at this point the key holds
    // nothing to free.
    data = new (std::nothrow) unsigned char[size];
    if (data == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    if (data_ != nullptr)
        std::memcpy(data, data_, size);
    else
        std::memset(data, 0, size);
}

GeoTIFFDirectory::GeoKey::~GeoKey()
{
    delete[] data;
}

GeoTIFFDirectory::GeoTIFFDirectory() : mHead(nullptr), mTail(nullptr), mNumKeys(0) {}

GeoTIFFDirectory::~GeoTIFFDirectory()
{
    KeyList::clear(mHead, mTail);
}

GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::getGeoKey(unsigned int index) const
{
    return KeyList::at(mHead, index);
}

GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::findGeoKey(unsigned short id) const
{
    return KeyList::find(mHead, id);
}

LT_STATUS GeoTIFFDirectory::addGeoKey(GeoKey* key)
{
    if (key == nullptr)
        return LT_STS_BadParam;
    // The count grows only when insert reports a new id. A key that replaced another of the same
    // id leaves the number of keys as it was.
    if (KeyList::insert(mHead, mTail, key))
        ++mNumKeys;
    return LT_STS_Success;
}

LT_STATUS GeoTIFFDirectory::load(IFD const& ifd)
{
    IFD::Entry const* directory = ifd.findEntry(kKeyDirectoryTag);
    if (directory == nullptr)
        return LT_STS_Success;
    // The type has to be known before the values are read as shorts. At least 4 values are needed
    // for the header, and they also keep count / 4 - 1 from wrapping below zero.
    if (directory->type != kShort || directory->count < 4)
        return LT_STS_Failure;
    auto const* shorts = static_cast<unsigned short const*>(directory->data);
    unsigned int numKeys = shorts[3];
    // The header's claim is cut to what the entry can hold. With 11 shorts, 11 / 4 - 1 leaves one
    // whole key after the header, so a claim of 5 is read as 1.
    if (numKeys > directory->count / 4 - 1)
        numKeys = directory->count / 4 - 1;
    if (numKeys == 0)
        return LT_STS_Success;

    // A parameter entry of the wrong type counts as absent here, which fails the load only if some
    // key points into it.
    IFD::Entry const* doubles = parameters(ifd, kDoubleParamsTag, kDouble);
    IFD::Entry const* ascii = parameters(ifd, kAsciiParamsTag, kAscii);
    unsigned long long doublesUsed = 0, asciiUsed = 0;
    std::vector<GeoKey*> batch;
    LT_STATUS status = LT_STS_Success;
    try {
        // Room for every key is made before the first is created, so push_back below cannot throw
        // while ownership passes from the unique_ptr to the batch.
        batch.reserve(numKeys);
        for (unsigned int k = 0; k < numKeys && status == LT_STS_Success; ++k) {
            unsigned short const* entry = shorts + 4 + 4 * k;
            unsigned short const id = entry[0], location = entry[1], count = entry[2], value = entry[3];
            std::unique_ptr<GeoKey> key;
            if (location == 0) {
                // Location 0 means the value sits in the key's fourth short. The stored count is
                // ignored: such a key becomes one SHORT.
                key.reset(new GeoKey(id, kShort, 1, &value));
            } else if (location == kDoubleParamsTag && doubles != nullptr &&
                       take(value, count, doubles->count, doublesUsed)) {
                // `value` is an index counted in doubles, not bytes, so the typed pointer is
                // advanced by it directly.
                key.reset(new GeoKey(id, kDouble, count, static_cast<double const*>(doubles->data) + value));
            } else if (location == kAsciiParamsTag && ascii != nullptr && count > 0 &&
                       take(value, count, ascii->count, asciiUsed)) {
                key.reset(new GeoKey(id, kAscii, count, static_cast<unsigned char const*>(ascii->data) + value));
                // In the file a text ends with a separator, here with a zero: "UTM|" with count 4
                // becomes "UTM" and its terminator. The test for count > 0 above keeps this index
                // from going below the block.
                key->data[count - 1] = 0;
            } else {
                // This also catches a key whose location is neither 0 nor one of the two parameter
                // tags.
                status = LT_STS_Failure;
                break;
            }
            batch.push_back(key.get());
            key.release();
        }
    } catch (LTUtilException const& e) {
        status = e.getStatus();
    } catch (std::bad_alloc const&) {
        status = LT_STS_OutOfMemory;
    }
    // The merge runs after a failure too, which is how the keys read before the bad one are kept.
    // It must stay outside the try block, since the batch holds bare pointers that nothing else
    // would free.
    mNumKeys += static_cast<unsigned int>(KeyList::merge(mHead, mTail, batch));
    return status;
}

LT_STATUS GeoTIFFDirectory::save(IFD& ifd) const
{
    if (mNumKeys == 0)
        return LT_STS_Success;
    if (mNumKeys > 0xFFFFu)
        return LT_STS_Failure;
    try {
        // The header is version 1, revision 1.0 and the number of keys. The last is final here,
        // because each key in the list adds exactly one group of four shorts below or the whole
        // save fails.
        std::vector<unsigned short> shorts = {1, 1, 0, static_cast<unsigned short>(mNumKeys)};
        std::vector<double> doubles;
        // Entry 34736 comes with the first DOUBLE key even when that key holds no value: the key
        // points into it.
        bool doubleKeys = false;
        std::vector<unsigned char> ascii;
        shorts.reserve(4 + 4 * static_cast<std::size_t>(mNumKeys));
        for (GeoKey const* key = mHead; key != nullptr; key = key->next) {
            unsigned short location = 0, count = key->count, value = 0;
            if (key->type == kShort) {
                // The directory's own value field holds one value; libgeotiff refuses any other
                // count there, and with it the whole directory.
                count = 1;
                // An empty SHORT key is written as 0, and one with several values keeps only its
                // first.
                if (key->count > 0)
                    std::memcpy(&value, key->data, sizeof value);
            } else if (key->type == kDouble) {
                // The limit is on where a key starts. A key may begin at index 65535 at the
                // latest, though its values may run beyond that.
                if (doubles.size() > 0xFFFFu)
                    return LT_STS_Failure;
                location = kDoubleParamsTag;
                value = static_cast<unsigned short>(doubles.size());
                doubleKeys = true;
                for (unsigned int i = 0; i < key->count; ++i) {
                    double d = 0.0;
                    std::memcpy(&d, key->data + i * sizeof(double), sizeof d);
                    doubles.push_back(d);
                }
            } else if (key->type == kAscii) {
                if (ascii.size() > 0xFFFFu)
                    return LT_STS_Failure;
                location = kAsciiParamsTag;
                value = static_cast<unsigned short>(ascii.size());
                // An empty key still needs its separator to be read back as the empty text.
                if (count == 0)
                    count = 1;
                // For "UTM" the key holds 4 bytes with the zero, so count 4 is written and the
                // zero is turned into the separator below. load reverses this.
                ascii.insert(ascii.end(), key->data, key->data + key->count);
                if (key->count == 0)
                    ascii.push_back('|');
                ascii.back() = '|';
            } else {
                return LT_STS_Failure;
            }
            // The list is in ascending id order, which is the order the format asks of the
            // directory, so no sorting is needed.
            shorts.insert(shorts.end(), {key->id, location, count, value});
        }
        // All entries are built before the first is handed over, so running out of memory while
        // building one leaves the IFD without a partial set of keys.
        std::unique_ptr<IFD::Entry> directory(new IFD::Entry(kKeyDirectoryTag, kShort,
                                                             static_cast<unsigned int>(shorts.size()), shorts.data()));
        std::unique_ptr<IFD::Entry> doubleEntry, asciiEntry;
        if (doubleKeys)
            doubleEntry.reset(new IFD::Entry(kDoubleParamsTag, kDouble, static_cast<unsigned int>(doubles.size()),
                                             doubles.data()));
        if (!ascii.empty()) {
            // This zero ends the entry as a whole. It comes after the last separator and no key's
            // count includes it.
            ascii.push_back(0);
            asciiEntry.reset(
                new IFD::Entry(kAsciiParamsTag, kAscii, static_cast<unsigned int>(ascii.size()), ascii.data()));
        }
        ifd.addEntry(directory.release());
        if (doubleEntry)
            ifd.addEntry(doubleEntry.release());
        if (asciiEntry)
            ifd.addEntry(asciiEntry.release());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

} // namespace DororoDire
