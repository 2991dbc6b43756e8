// The reader of the classical metadata block of MrSID files.
#include "mrsid/lti_metadataClassicalReader.h"

#include "mrsid/lt_ioBlockRead.h"
#include "mrsid/lt_ioByteOrder.h"
#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataRecord.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

// Ties a code from the stream to the record type it becomes and to the byte size of one value.
// That size sets both how much read() takes from the stream and how toNative() swaps it.
struct BlockType {
    unsigned int code;
    LTIMetadataDataType type;
    unsigned int width;
};

// Codes 0, 4 and above 10 have no row. ASCII values have no fixed width.
BlockType const kBlockTypes[] = {
    {1, LTI_METADATA_DATATYPE_UINT8, 1},   {2, LTI_METADATA_DATATYPE_UINT16, 2}, {3, LTI_METADATA_DATATYPE_UINT32, 4},
    {5, LTI_METADATA_DATATYPE_ASCII, 0},   {6, LTI_METADATA_DATATYPE_FLOAT32, 4}, {7, LTI_METADATA_DATATYPE_FLOAT64, 8},
    {8, LTI_METADATA_DATATYPE_SINT8, 1},   {9, LTI_METADATA_DATATYPE_SINT16, 2}, {10, LTI_METADATA_DATATYPE_SINT32, 4},
};

// Null for a code without a row. read() then gives up on the whole block, because without a width
// it can't tell where the next record starts.
BlockType const* blockType(unsigned int code)
{
    for (BlockType const& row : kBlockTypes)
        if (row.code == code)
            return &row;
    return nullptr;
}

unsigned int const kMaxDims = 10;

// The values of one record: a block of fixed-width values, or the strings of an ASCII record
// one after another in one text.
struct RecordValues {
    // Released with std::free, so it must come from the malloc family, not from new.
    void* block = nullptr;
    std::vector<char> text;
    // Offsets into the text, not pointers, because the text may move as it grows.
    std::vector<std::size_t> starts;

    RecordValues() = default;
    // A copy would free the same block twice.
    RecordValues(RecordValues const&) = delete;
    RecordValues& operator=(RecordValues const&) = delete;
    ~RecordValues() { std::free(block); }
};

// Bytes up to and including a zero byte; false on a short read, when memory runs out or when the
// text would pass maxLength characters.
bool readText(LTIOStreamInf& stream, std::vector<char>& text, std::size_t maxLength)
{
    // The text may already hold earlier strings, so the limit counts from here.
    std::size_t const start = text.size();
    try {
        while (true) {
            unsigned char c = 0;
            if (stream.read(&c, 1) != 1)
                return false;
            // The closing zero is exempt from the limit: with a limit of 3, "abc" and its zero
            // pass, while "abcd" fails at the d.
            if (c != 0 && text.size() - start >= maxLength)
                return false;
            text.push_back(static_cast<char>(c));
            if (c == 0)
                return true;
        }
    } catch (std::bad_alloc const&) {
        return false;
    }
}

// Reverses each big-endian value into this machine's order.
void toNative(void* block, unsigned long long count, unsigned int width)
{
    auto* bytes = static_cast<unsigned char*>(block);
    for (unsigned long long i = 0; i < count; ++i, bytes += width) {
        switch (width) {
        case 2: {
            std::uint16_t const v = LTIOByteOrder<true>::load<std::uint16_t>(bytes);
            std::memcpy(bytes, &v, 2);
            break;
        }
        case 4: {
            std::uint32_t const v = LTIOByteOrder<true>::load<std::uint32_t>(bytes);
            std::memcpy(bytes, &v, 4);
            break;
        }
        case 8: {
            std::uint64_t const v = LTIOByteOrder<true>::load<std::uint64_t>(bytes);
            std::memcpy(bytes, &v, 8);
            break;
        }
        // Single bytes have no order to change.
        default:
            break;
        }
    }
}

} // namespace

LTIMetadataClassicalReader::LTIMetadataClassicalReader(LTIMetadataDatabase& database, LTIOStreamInf& stream)
    : LTIMetadataReader(database), mStream(stream)
{
}

LTIMetadataClassicalReader::~LTIMetadataClassicalReader() = default;

// After two 16-bit numbers, each record is a 32-bit number, a zero-terminated name, a type code, a
// signed count, the number of dimensions, the dimensions and the values. An empty name or
// "IMAGE::EOM" ends the block with success. Records added before a failure stay in the database.
LT_STATUS LTIMetadataClassicalReader::read()
{
    LT_STATUS const bad = LT_STS_MetadataClassicalBlock;
    LTIOStreamReader<true> in(mStream);
    short first = 0;
    unsigned short second = 0;
    if (in.get_int16(first) != LT_STS_Success || in.get_uint16(second) != LT_STS_Success || first > 1)
        return bad;

    std::vector<char> name;
    while (true) {
        unsigned int leading = 0;
        if (in.get_uint32(leading) != LT_STS_Success)
            return bad;
        name.clear();
        if (!readText(mStream, name, kMaxNameLength))
            return bad;
        // A successful readText() has stored at least the zero, so the first element exists.
        if (name[0] == '\0')
            return LT_STS_Success;

        unsigned int code = 0, numDims = 0;
        int count = 0;
        if (in.get_uint32(code) != LT_STS_Success || in.get_int32(count) != LT_STS_Success ||
            in.get_uint32(numDims) != LT_STS_Success || numDims > kMaxDims)
            return bad;
        unsigned int dims[kMaxDims] = {};
        // Starting at 1 means a record without dimensions must have a count of 1; dimensions 2 and
        // 3 need a count of 6. A factor of at most 2^31 times a 32-bit dimension stays below 2^63,
        // so the product can't wrap.
        unsigned long long product = 1;
        for (unsigned int i = 0; i < numDims; ++i) {
            if (in.get_uint32(dims[i]) != LT_STS_Success)
                return bad;
            // Past 2^31 the product can no longer equal any count: stop multiplying there.
            product = product > 0x80000000ull ? product : product * dims[i];
        }
        BlockType const* type = blockType(code);
        if (type == nullptr || count < 0 || product != static_cast<unsigned long long>(count))
            return bad;

        RecordValues values;
        void const* data = nullptr;
        std::vector<char const*> strings;
        if (type->type == LTI_METADATA_DATATYPE_ASCII) {
            try {
                for (int i = 0; i < count; ++i) {
                    values.starts.push_back(values.text.size());
                    if (!readText(mStream, values.text, SIZE_MAX))
                        return bad;
                }
                // Pointers are taken only once the last string is in, since a later push_back
                // could leave them dangling.
                strings.reserve(values.starts.size());
                for (std::size_t start : values.starts)
                    strings.push_back(values.text.data() + start);
            } catch (std::bad_alloc const&) {
                return bad;
            }
            data = strings.data();
        } else {
            // Widened before multiplying: 600,000,000 doubles take 4,800,000,000 bytes, more than
            // 32 bits hold.
            unsigned long long const bytes = static_cast<unsigned long long>(count) * type->width;
            if (!LTIOReadBlockGrowing(mStream, values.block, bytes))
                return bad;
            toNative(values.block, static_cast<unsigned long long>(count), type->width);
            data = values.block;
        }

        // Both marker names are tested after their values have been read, so that after
        // "IMAGE::SOM" the stream stands at the next record. Neither marker is stored.
        if (std::strcmp(name.data(), "IMAGE::SOM") == 0)
            continue;
        if (std::strcmp(name.data(), "IMAGE::EOM") == 0)
            return LT_STS_Success;
        try {
            LTIMetadataRecord const record(name.data(), type->type, data, numDims, dims);
            // When a name occurs twice in the block, the later record replaces the earlier one.
            mDatabase.remove(name.data());
            LT_STATUS const status = mDatabase.add(record);
            if (status != LT_STS_Success)
                return status;
        } catch (LTUtilException const&) {
            return bad;
        }
    }
}

} // namespace DororoDire
