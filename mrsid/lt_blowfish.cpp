// Blowfish CFB-64 and SHA-1 over libcrypto; the only file that calls libcrypto.
// Blowfish exists in OpenSSL 3 only as the deprecated low-level calls or as an EVP cipher of the
// legacy provider, which a host need not have loaded; the low-level calls need neither.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "mrsid/lt_blowfish.h"

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"

#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>

// libcrypto uses at most (rounds + 2) * 4 key bytes.
static_assert((BF_ROUNDS + 2) * 4 == DororoDire::Blowfish::MaxKeyLength, "72-byte Blowfish keys");

namespace DororoDire {

struct BlowfishSchedule {
    BF_KEY key;
};

namespace Blowfish {

BlowfishSchedule* newSchedule()
{
    BlowfishSchedule* const schedule = new (std::nothrow) BlowfishSchedule;
    if (schedule != nullptr)
        std::memset(&schedule->key, 0, sizeof schedule->key);
    return schedule;
}

void deleteSchedule(BlowfishSchedule* schedule)
{
    if (schedule != nullptr)
        OPENSSL_cleanse(&schedule->key, sizeof schedule->key);
    delete schedule;
}

void setKey(BlowfishSchedule& schedule, unsigned char const* key, unsigned long length)
{
    BF_set_key(&schedule.key, static_cast<int>(length), key);
}

void cfb64(BlowfishSchedule const& schedule, unsigned char const* vector, unsigned char const* in,
           unsigned char* out, unsigned long length, bool encipher)
{
    unsigned char feedback[VectorLength];
    std::memcpy(feedback, vector, VectorLength);
    int position = 0;
    // libcrypto counts in long; the feedback and position carry the stream across pieces.
    while (length > 0) {
        unsigned long const piece = length > LONG_MAX ? LONG_MAX : length;
        BF_cfb64_encrypt(in, out, static_cast<long>(piece), &schedule.key, feedback, &position,
                         encipher ? BF_ENCRYPT : BF_DECRYPT);
        in += piece;
        out += piece;
        length -= piece;
    }
}

void sha1(void const* data, unsigned long length, unsigned char* digest)
{
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) != 1 || size != DigestLength)
        throw LTUtilException(LT_STS_Failure);
}

} // namespace Blowfish
} // namespace DororoDire
