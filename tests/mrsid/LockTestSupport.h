// Helpers of the password-lock tests: hexadecimal texts of bytes and the status a call throws.
#ifndef VELL_TESTS_MRSID_LOCKTESTSUPPORT_H
#define VELL_TESTS_MRSID_LOCKTESTSUPPORT_H

#include "mrsid/lt_encryption.h"
#include "mrsid/lt_utilException.h"

#include <cstdio>
#include <string>
#include <vector>

namespace LockTest {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(std::string const& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(unsigned char const* bytes, size_t size)
{
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

inline std::string toHex(Bytes const& bytes) { return toHex(bytes.data(), bytes.size()); }

inline Bytes sha1(void const* data, unsigned long length)
{
    Bytes digest(20);
    DororoDire::Encryption::sha(data, length, digest.data());
    return digest;
}

inline Bytes sha1(std::string const& text) { return sha1(text.data(), text.size()); }

// The status of the LTUtilException (or subclass) the call throws; 0 when it throws none.
template <typename F>
DororoDire::LT_STATUS thrownStatus(F&& f)
{
    try {
        f();
    } catch (DororoDire::LTUtilException const& e) {
        return e.getStatus();
    }
    return 0;
}

} // namespace LockTest

#endif
