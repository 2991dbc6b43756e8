// One content key of a locked MG3 image: its stored record and how it is won from a key provider.
#ifndef DORORODIRE_MG3_KEY_H
#define DORORODIRE_MG3_KEY_H

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_keyProvider.h"

#include <memory>

namespace DororoDire {

class Encryption;

// Until its content key is known a key holds the SHA-1 digest of the right user key (the
// provider's binary key) and, in new-format records, the content key sealed with that user key.
// Old-format records hold no key bytes: the user key is the content key. The lock's cipher,
// shared by all its keys, unseals content keys; each key deciphers planes with a cipher of its own
// keyed once, since scheduling a Blowfish key costs as much as deciphering 4 KiB and planes under
// different keys alternate.
class LTMG3Key {
public:
    enum : unsigned { DigestLength = 20 };

    LTMG3Key();
    ~LTMG3Key();
    LTMG3Key(LTMG3Key const&) = delete;
    LTMG3Key& operator=(LTMG3Key const&) = delete;

    // Locking (1) gives the key 72 random bytes; unlocking (2) only stores the cipher. Any other
    // direction is false.
    bool init(KeyProvider::LOCK_DIR dir, Encryption* cipher);

    // Old format: user key length, two zero bytes, provider type, saved digest, one zero byte.
    bool saveTo(LTIOStreamWriter<true>& writer) const;
    // False on a short record, and for a new-format record of 0 or more than 72 key bytes.
    bool loadFrom(LTIOStreamReader<true>& reader, bool oldFormat);

    void setUserKeyProviderType(KeyProvider::LOCK_TYPE type) { mUserKeyProviderType = type; }
    KeyProvider::LOCK_TYPE getUserKeyProviderType() const { return mUserKeyProviderType; }
    bool haveContentKey() const { return !mDigestPending; }

    // Encipher or decipher the bytes in place under the key. A key of 0 or more than 72 bytes
    // throws SecurityException with 4009; a key not readied by init throws LTUtilException 2011.
    void encryptContent(void* bytes, unsigned n);
    void decryptContent(void* bytes, unsigned n);

    // Asks the provider of the key's type, up to three times while it gives keys that cannot be
    // keys. A key whose digest is wrong is reported to the provider once and ends the attempt;
    // an empty one ends it and every later one. Throws nothing.
    bool tryToGetContentKey(char const* name);

    // What the record and the attempts left, for the lock's tests and writers.
    unsigned short getKeyLength() const { return mKeyLength; }
    unsigned char const* getKeyBytes() const { return mKey; }
    bool getOldFormat() const { return mOldFormat; }
    bool getMayAsk() const { return mMayAsk; }

private:
    bool setKeyBytes(unsigned char const* bytes, unsigned long length);
    Encryption& contentCipher();
    enum class Taken { Yes, WrongKey, Failed };
    Taken takeUserKey(unsigned char const* bin, unsigned long length);

    unsigned char* mKey;
    unsigned short mKeyLength;
    unsigned char* mUserKey;
    unsigned short mUserKeyLength;
    unsigned char mPendingDigest[DigestLength];
    bool mDigestPending;
    KeyProvider::LOCK_TYPE mUserKeyProviderType;
    Encryption* mCipher;
    // Keyed with the content key on first use; dropped whenever the key bytes change.
    std::unique_ptr<Encryption> mContentCipher;
    KeyProvider::LOCK_DIR mDirection;
    bool mOldFormat;
    unsigned char mSavedDigest[DigestLength];
    bool mMayAsk;
};

} // namespace DororoDire

#endif
