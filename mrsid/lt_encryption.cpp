// The content cipher of locked MrSID images.
#include "mrsid/lt_encryption.h"

#include "mrsid/lt_blowfish.h"
#include "mrsid/lt_securityException.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilRandomNum.h"

#include <cstring>
#include <mutex>
#include <new>

namespace DororoDire {

// Keeps a private copy of one key and runs buffers through Blowfish CFB-64 in place with it.
// setKey checks, copies and schedules the key; encrypt and decrypt then both pass through
// transform, which starts again from SEED at each call. With another vector, the first eight bytes
// of a buffer enciphered earlier would decipher wrongly.
unsigned char const SEED[8] = {0xb7, 0x2e, 0x91, 0x4a, 0xc5, 0x0d, 0x6f, 0x38};

void wipeAndFree(unsigned char* bytes, unsigned long length)
{
    if (bytes != nullptr) {
        // Volatile so that the wipe of a block about to be freed is not dropped.
        volatile unsigned char* p = bytes;
        for (unsigned long i = 0; i < length; ++i)
            p[i] = 0;
    }
    delete[] bytes;
}

Encryption::Encryption()
    : mSchedule(Blowfish::newSchedule()), mKey(nullptr), mKeyLength(0)
{
    if (mSchedule == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
}

Encryption::~Encryption()
{
    resetKey();
    Blowfish::deleteSchedule(mSchedule);
}

int Encryption::checkKey(void const*, unsigned long length)
{
    // Judges the length alone; a null key with a usable length still gives 2, which is why setKey
    // tests the pointer itself.
    if (length == 0)
        return 0;
    return length <= MAX_KEY_LENGTH ? 2 : 1;
}

int Encryption::checkKey(char const* text)
{
    // The text ends at its first zero byte, so a binary key that may contain one needs the
    // overload with a length.
    return checkKey(text, text == nullptr ? 0 : std::strlen(text));
}

void Encryption::setKey(void const* key, unsigned long length)
{
    if (checkKey(key, length) != 2 || key == nullptr)
        throw SecurityException(LT_STS_SecBadKeyLength);
    // The locks set their key before every plane; scheduling costs as much as enciphering 4 KiB.
    if (mKey != nullptr && length == mKeyLength && std::memcmp(key, mKey, length) == 0)
        return;
    // Allocated before the old key is touched, so that a failure here leaves the old key and its
    // schedule working together.
    unsigned char* const copy = new (std::nothrow) unsigned char[length];
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    std::memcpy(copy, key, length);
    resetKey();
    mKey = copy;
    mKeyLength = length;
    Blowfish::setKey(*mSchedule, mKey, mKeyLength);
}

void Encryption::setKey(char const* text)
{
    setKey(text, text == nullptr ? 0 : std::strlen(text));
}

void Encryption::setRandomKey()
{
    unsigned char key[MAX_KEY_LENGTH];
    randomKeyBytes(key, sizeof key);
    setKey(key, sizeof key);
}

void Encryption::randomKeyBytes(unsigned char* out, unsigned long count)
{
    static std::mutex mutex;
    static LTUtilRandomNum generator(255);
    // Threads share the one generator, and the lock is held for the whole loop so that each caller
    // draws an unbroken run.
    std::lock_guard<std::mutex> guard(mutex);
    for (unsigned long i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(generator.getNext());
}

void Encryption::resetKey()
{
    wipeAndFree(mKey, mKeyLength);
    // A null mKey is what marks the object as keyless: isKeySet and transform test it and not the
    // schedule.
    mKey = nullptr;
    mKeyLength = 0;
}

void Encryption::sha(void const* data, unsigned long length, unsigned char* digest)
{
    Blowfish::sha1(data, length, digest);
}

LT_STATUS Encryption::encrypt(void* buffer, unsigned long length) const
{
    return transform(buffer, length, true);
}

LT_STATUS Encryption::decrypt(void* buffer, unsigned long length) const
{
    return transform(buffer, length, false);
}

LT_STATUS Encryption::transform(void* buffer, unsigned long length, bool encipher) const
{
    // Success here does not show that anything was enciphered; isKeySet tells a caller whether a
    // key is in force.
    if (mKey == nullptr || length == 0)
        return LT_STS_Success;
    // CFB reads each byte before it writes it, so the buffer is its own work buffer.
    unsigned char* const bytes = static_cast<unsigned char*>(buffer);
    Blowfish::cfb64(*mSchedule, SEED, bytes, bytes, length, encipher);
    return LT_STS_Success;
}

} // namespace DororoDire
