// The content cipher of locked MrSID images: Blowfish CFB-64 from a fixed vector, and SHA-1.
#ifndef DORORODIRE_LT_ENCRYPTION_H
#define DORORODIRE_LT_ENCRYPTION_H

#include "mrsid/lt_status.h"

namespace DororoDire {

struct BlowfishSchedule;

// The vector every stream of the cipher starts from, so that a buffer needs only its key.
extern unsigned char const SEED[8];

// Zeroes the key bytes (a wipe the compiler keeps) and delete[]s them; null is fine.
void wipeAndFree(unsigned char* bytes, unsigned long length);

// Every encrypt or decrypt is one CFB-64 stream from SEED over the whole buffer: enciphering a
// buffer in two calls differs from enciphering it in one. Without a key both leave the buffer as
// it is. encrypt and decrypt change nothing in the object, so one keyed object may serve several
// threads while nobody sets its key.
class Encryption {
public:
    enum : unsigned long { MAX_KEY_LENGTH = 72 };

    // Throws LTUtilException with 8 when the key schedule cannot be allocated.
    Encryption();
    virtual ~Encryption();

    Encryption(Encryption const&) = delete;
    Encryption& operator=(Encryption const&) = delete;

    // 0 for an empty key, 2 for a usable one (1 .. 72 bytes), 1 for one that is too long.
    static int checkKey(void const* key, unsigned long length);
    static int checkKey(char const* text);

    // A key that checkKey does not call usable throws SecurityException with 4009 and leaves the
    // previous key in force; a failed allocation throws LTUtilException with 8.
    void setKey(void const* key, unsigned long length);
    void setKey(char const* text);
    // 72 bytes from randomKeyBytes; for locking only.
    void setRandomKey();
    // Bytes 0 .. 254 from one process-wide generator seeded from the time at its first use, so
    // that keys drawn within the same second still differ. Not for keys that must resist
    // guessing: the generator is linear.
    static void randomKeyBytes(unsigned char* out, unsigned long count);
    void resetKey();
    bool isKeySet() const { return mKey != nullptr; }

    // The 20-byte SHA-1 digest of the bytes.
    static void sha(void const* data, unsigned long length, unsigned char* digest);

    // In place; both return 0.
    LT_STATUS encrypt(void* buffer, unsigned long length) const;
    LT_STATUS decrypt(void* buffer, unsigned long length) const;

private:
    LT_STATUS transform(void* buffer, unsigned long length, bool encipher) const;

    BlowfishSchedule* mSchedule;
    unsigned char* mKey;
    unsigned long mKeyLength;
};

} // namespace DororoDire

#endif
