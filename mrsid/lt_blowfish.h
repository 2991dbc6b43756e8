// Blowfish in 64-bit cipher feedback and SHA-1 over libcrypto: the primitives of the password lock.
#ifndef DORORODIRE_LT_BLOWFISH_H
#define DORORODIRE_LT_BLOWFISH_H

namespace DororoDire {

// libcrypto's Blowfish key schedule, kept out of the headers.
struct BlowfishSchedule;

namespace Blowfish {

enum : unsigned long { VectorLength = 8, DigestLength = 20, MaxKeyLength = 72 };

// Null when the schedule cannot be allocated.
BlowfishSchedule* newSchedule();
void deleteSchedule(BlowfishSchedule* schedule);

// `length` must be 1 .. MaxKeyLength.
void setKey(BlowfishSchedule& schedule, unsigned char const* key, unsigned long length);

// Enciphers or deciphers `length` bytes from `in` to `out` as one CFB-64 stream started at
// `vector`; `in` and `out` may be the same buffer. The vector itself is not changed.
void cfb64(BlowfishSchedule const& schedule, unsigned char const* vector, unsigned char const* in,
           unsigned char* out, unsigned long length, bool encipher);

// The 20-byte SHA-1 digest of the bytes. Throws LTUtilException with 1 when libcrypto fails.
void sha1(void const* data, unsigned long length, unsigned char* digest);

} // namespace Blowfish
} // namespace DororoDire

#endif
