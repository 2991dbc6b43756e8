// Writes the classical metadata block that MrSID files carry, record by record, for fixtures.
#ifndef VELL_TESTS_SUPPORT_CLASSICALMETADATABLOCK_H
#define VELL_TESTS_SUPPORT_CLASSICALMETADATABLOCK_H

// Header-only, so that the benchmark and fuzz programs can use it without the test library.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace VellTest {

// All numbers big-endian: a signed 16-bit word (the reader takes values up to 1), a 16-bit word,
// then records of a 32-bit word, a zero-terminated name, a 32-bit type code, a signed 32-bit
// value count, a 32-bit number of dimensions, the dimensions and the values. bytes() ends the
// block with a record of an empty name.
class ClassicalMetadataBlock {
public:
    enum Type : std::uint32_t {
        UINT8 = 1,
        UINT16 = 2,
        UINT32 = 3,
        ASCII = 5,
        FLOAT32 = 6,
        FLOAT64 = 7,
        SINT8 = 8,
        SINT16 = 9,
        SINT32 = 10,
    };

    explicit ClassicalMetadataBlock(std::int16_t firstWord = 1, std::uint16_t secondWord = 0)
    {
        put(static_cast<std::uint16_t>(firstWord), 2);
        put(secondWord, 2);
    }

    // Values of the C++ type that matches the code (float for FLOAT32, double for FLOAT64); the
    // value count written is values.size(), the dimensions default to one of that size.
    template <typename T>
    ClassicalMetadataBlock& values(std::string const& name, Type type, std::vector<T> const& values,
                                   std::vector<std::uint32_t> dims = {})
    {
        static_assert(std::is_arithmetic<T>::value, "numbers only; strings() writes texts");
        head(name, type, static_cast<std::uint32_t>(values.size()), dims);
        for (T const v : values) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof v);
            put(bits, sizeof v);
        }
        return *this;
    }
    template <typename T>
    ClassicalMetadataBlock& scalar(std::string const& name, Type type, T value)
    {
        return values(name, type, std::vector<T>{value});
    }
    ClassicalMetadataBlock& strings(std::string const& name, std::vector<std::string> const& texts,
                                    std::vector<std::uint32_t> dims = {})
    {
        head(name, ASCII, static_cast<std::uint32_t>(texts.size()), dims);
        for (std::string const& t : texts)
            text(t);
        return *this;
    }
    ClassicalMetadataBlock& text(std::string const& name, std::string const& value) { return strings(name, {value}); }

    // The block, ended unless asked otherwise.
    std::vector<std::uint8_t> bytes(bool terminate = true) const
    {
        std::vector<std::uint8_t> out = mBytes;
        if (terminate)
            out.insert(out.end(), {0, 0, 0, 0, 0});
        return out;
    }

private:
    void put(std::uint64_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;)
            mBytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void text(std::string const& t)
    {
        mBytes.insert(mBytes.end(), t.begin(), t.end());
        mBytes.push_back(0);
    }
    void head(std::string const& name, Type type, std::uint32_t count, std::vector<std::uint32_t> dims)
    {
        if (dims.empty())
            dims.push_back(count);
        put(0, 4);
        text(name);
        put(type, 4);
        put(count, 4);
        put(dims.size(), 4);
        for (std::uint32_t d : dims)
            put(d, 4);
    }

    std::vector<std::uint8_t> mBytes;
};

} // namespace VellTest

#endif
