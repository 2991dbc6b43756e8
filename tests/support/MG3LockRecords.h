// Writers of MG3 lock records as files locked elsewhere hold them: the new-format key records
// (major version 1 security packets) that the library itself never writes, and the lock and
// security-packet data around them.
#ifndef VELL_TESTS_SUPPORT_MG3LOCKRECORDS_H
#define VELL_TESTS_SUPPORT_MG3LOCKRECORDS_H

// Header-only, so that the test encoder and the fuzz seeds can use it without the test library.

#include "mrsid/lt_encryption.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VellTest {

using LockBytes = std::vector<std::uint8_t>;

inline void appendBigEndian(LockBytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The SHA-1 of a user key, as key records store it.
inline LockBytes userKeyDigest(LockBytes const& userKey)
{
    LockBytes digest(20);
    DororoDire::Encryption::sha(userKey.data(), userKey.size(), digest.data());
    return digest;
}

// A password's user key: the SHA-1 of the password's bytes.
inline LockBytes passwordUserKey(char const* password)
{
    LockBytes const bytes(password, password + std::char_traits<char>::length(password));
    return userKeyDigest(bytes);
}

// New format: key length, provider type, the content key sealed with the user key (Blowfish
// CFB-64 from the fixed vector), and the user key's digest. With provider type 5 the content key
// is stored as it is and no digest follows.
inline void appendNewKeyRecord(LockBytes& out, LockBytes const& contentKey, LockBytes const& userKey,
                               std::uint8_t providerType = 1)
{
    appendBigEndian(out, contentKey.size(), 2);
    out.push_back(providerType);
    LockBytes stored = contentKey;
    if (providerType != 5) {
        DororoDire::Encryption cipher;
        cipher.setKey(userKey.data(), userKey.size());
        cipher.encrypt(stored.data(), stored.size());
    }
    out.insert(out.end(), stored.begin(), stored.end());
    if (providerType != 5) {
        LockBytes const digest = userKeyDigest(userKey);
        out.insert(out.end(), digest.begin(), digest.end());
    }
}

// Old format, as the library writes it: the user key length, two zero bytes, the provider type,
// the user key's digest and one zero byte. The content key is the user key itself.
inline void appendOldKeyRecord(LockBytes& out, LockBytes const& userKey, std::uint8_t providerType = 1)
{
    appendBigEndian(out, userKey.size(), 2);
    appendBigEndian(out, 0, 2);
    out.push_back(providerType);
    LockBytes const digest = userKeyDigest(userKey);
    out.insert(out.end(), digest.begin(), digest.end());
    out.push_back(0);
}

// The security packet's data up to the key records: cipher and sha codes, the lock kind and the
// kind's own fields (none for an image lock; last key and top for a scale lock; those and the
// rectangle x0, y0, x1, y1 for a scene lock). The key records follow, one per key.
inline LockBytes securityPacketHead(std::uint8_t kind, std::uint8_t lastKey = 0, std::uint8_t top = 0,
                                    std::int32_t const* rect = nullptr)
{
    LockBytes out = {1, 1, kind};
    if (kind == 2 || kind == 3) {
        out.push_back(lastKey);
        out.push_back(top);
    }
    if (kind == 3) {
        std::int32_t const empty[4] = {0, 1, -1, 0};
        for (int i = 0; i < 4; ++i)
            appendBigEndian(out, static_cast<std::uint32_t>((rect != nullptr ? rect : empty)[i]), 4);
    }
    return out;
}

} // namespace VellTest

#endif
