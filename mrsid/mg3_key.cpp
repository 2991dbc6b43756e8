// One content key of a locked MG3 image.
#include "mrsid/mg3_key.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/lt_keyProviderRegistry.h"

#include <cstring>
#include <new>
#include <string>

namespace DororoDire {

namespace {

// Holds the content key of a locked image and obtains it through a user key from a key provider. A
// key is either prepared by init() or read by loadFrom(), then tryToGetContentKey() asks the
// provider and takeUserKey() checks and applies the answer. Content is then encrypted or decrypted
// with a cipher built on first use from the current content key; whatever changes that key must
// also drop this cipher. The digest of the user key links the two directions: locking stores it,
// unlocking compares against it.
unsigned char* copyOfKey(unsigned char const* bytes, unsigned long length)
{
    unsigned char* const copy = new (std::nothrow) unsigned char[length == 0 ? 1 : length];
    if (copy != nullptr && length > 0)
        std::memcpy(copy, bytes, length);
    return copy;
}

} // namespace

LTMG3Key::LTMG3Key()
    : mKey(nullptr),
      mKeyLength(0),
      mUserKey(nullptr),
      mUserKeyLength(0),
      mPendingDigest(),
      mDigestPending(false),
      mUserKeyProviderType(KeyProvider::LOCK_TYPE_NO_PROVIDER),
      mCipher(nullptr),
      mDirection(KeyProvider::LOCK_DIR_UNLOCK),
      mOldFormat(true),
      mSavedDigest(),
      mMayAsk(true)
{
}

LTMG3Key::~LTMG3Key()
{
    wipeAndFree(mKey, mKeyLength);
    wipeAndFree(mUserKey, mUserKeyLength);
}

bool LTMG3Key::setKeyBytes(unsigned char const* bytes, unsigned long length)
{
    // Copied before the old key is released, so a failed allocation leaves the old key in place
    // and the bytes may even come from it.
    unsigned char* const copy = copyOfKey(bytes, length);
    if (copy == nullptr)
        return false;
    wipeAndFree(mKey, mKeyLength);
    mKey = copy;
    mKeyLength = static_cast<unsigned short>(length);
    // The cached cipher was keyed with the old bytes; kept, it would go on using them.
    mContentCipher.reset();
    return true;
}

bool LTMG3Key::init(KeyProvider::LOCK_DIR dir, Encryption* cipher)
{
    mCipher = cipher;
    if (dir == KeyProvider::LOCK_DIR_LOCK) {
        // Locking starts with a random content key of the greatest length, which a user key taken
        // later replaces. Unlocking needs no key here, as it comes from loadFrom() or the
        // provider.
        unsigned char random[Encryption::MAX_KEY_LENGTH];
        Encryption::randomKeyBytes(random, sizeof random);
        if (!setKeyBytes(random, sizeof random))
            return false;
    } else if (dir != KeyProvider::LOCK_DIR_UNLOCK) {
        return false;
    }
    mDirection = dir;
    return true;
}

bool LTMG3Key::saveTo(LTIOStreamWriter<true>& writer) const
{
    // Field order and sizes must match the old-format branch of loadFrom(): length, an unused
    // 16-bit zero, provider type, digest, an unused zero byte. The key itself is not written, only
    // its length and digest.
    return writer.put_uint16(mUserKeyLength) == LT_STS_Success && writer.put_uint16(0) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(mUserKeyProviderType)) == LT_STS_Success &&
           writer.write(mSavedDigest, DigestLength) == DigestLength && writer.put_uint8(0) == LT_STS_Success;
}

bool LTMG3Key::loadFrom(LTIOStreamReader<true>& reader, bool oldFormat)
{
    mOldFormat = oldFormat;
    unsigned short length = 0;
    unsigned char type = 0;
    if (oldFormat) {
        unsigned short unused16 = 0;
        unsigned char unused8 = 0;
        if (reader.get_uint16(length) != LT_STS_Success || reader.get_uint16(unused16) != LT_STS_Success ||
            reader.get_uint8(type) != LT_STS_Success || reader.read(mPendingDigest, DigestLength) != DigestLength ||
            reader.get_uint8(unused8) != LT_STS_Success)
            return false;
        wipeAndFree(mKey, mKeyLength);
        mKey = nullptr;
        // The old format stores no key bytes, only the length and digest of the user key, which
        // itself becomes the content key once its digest matches.
        mKeyLength = length;
        mContentCipher.reset();
        mDigestPending = true;
    } else {
        if (reader.get_uint16(length) != LT_STS_Success || reader.get_uint8(type) != LT_STS_Success)
            return false;
        // Checked before anything is allocated: a sealed key is a Blowfish key.
        if (length == 0 || length > Encryption::MAX_KEY_LENGTH)
            return false;
        // Read into a local buffer first, so a truncated record returns before the current key is
        // replaced.
        unsigned char stored[Encryption::MAX_KEY_LENGTH];
        if (reader.read(stored, length) != length)
            return false;
        // Without a provider the stored bytes are used as the content key directly and no digest
        // follows. Otherwise they are encrypted with the user key, and the digest comes next in
        // the stream.
        mDigestPending = type != KeyProvider::LOCK_TYPE_NO_PROVIDER;
        if (mDigestPending && reader.read(mPendingDigest, DigestLength) != DigestLength)
            return false;
        if (!setKeyBytes(stored, length))
            return false;
    }
    mUserKeyProviderType = static_cast<KeyProvider::LOCK_TYPE>(type);
    return true;
}

Encryption& LTMG3Key::contentCipher()
{
    if (mCipher == nullptr)
        throw LTUtilException(LT_STS_MG3_NoContentKey);
    if (mContentCipher == nullptr) {
        // The content gets a cipher of its own because mCipher is rekeyed with the user key in
        // takeUserKey(). It is stored only after setKey returns, so an exception there leaves no
        // half-prepared cipher cached.
        std::unique_ptr<Encryption> cipher(new Encryption);
        cipher->setKey(mKey, mKeyLength);
        mContentCipher = std::move(cipher);
    }
    return *mContentCipher;
}

void LTMG3Key::encryptContent(void* bytes, unsigned n)
{
    contentCipher().encrypt(bytes, n);
}

void LTMG3Key::decryptContent(void* bytes, unsigned n)
{
    contentCipher().decrypt(bytes, n);
}

LTMG3Key::Taken LTMG3Key::takeUserKey(unsigned char const* bin, unsigned long length)
{
    if (mDirection == KeyProvider::LOCK_DIR_UNLOCK) {
        unsigned char digest[DigestLength];
        // Comparing digests first means a wrong key changes nothing: the stored key stays
        // encrypted and can be tried again with another answer.
        Encryption::sha(bin, length, digest);
        if (std::memcmp(digest, mPendingDigest, DigestLength) != 0)
            return Taken::WrongKey;
        if (mOldFormat) {
            if (!setKeyBytes(bin, length))
                return Taken::Failed;
        } else {
            if (mCipher == nullptr)
                return Taken::Failed;
            mCipher->setKey(bin, length);
            // Decrypts the stored key in place, so it must happen once only; clearing
            // mDigestPending below makes tryToGetContentKey() return early from then on.
            mCipher->decrypt(mKey, mKeyLength);
            mContentCipher.reset();
        }
        mDigestPending = false;
        return Taken::Yes;
    }
    // Locking: the user key is the content key, and its digest is what unlocking compares. The
    // whole key counts, whatever its length, so that the digest is the one unlocking computes.
    unsigned char* const user = copyOfKey(bin, length);
    // The user copy is made first and released if the content key cannot be set, so on failure
    // both earlier keys remain.
    if (user == nullptr || !setKeyBytes(bin, length)) {
        delete[] user;
        return Taken::Failed;
    }
    wipeAndFree(mUserKey, mUserKeyLength);
    mUserKey = user;
    mUserKeyLength = static_cast<unsigned short>(length);
    Encryption::sha(mUserKey, mUserKeyLength, mSavedDigest);
    return Taken::Yes;
}

bool LTMG3Key::tryToGetContentKey(char const* name)
{
    if (!mMayAsk)
        return false;
    // When unlocking, nothing pending means the content key is already usable. Locking does not
    // take this shortcut and asks the provider on every call.
    if (mDirection == KeyProvider::LOCK_DIR_UNLOCK && !mDigestPending)
        return true;
    try {
        KeyProviderPtr const provider = KeyProviderRegistry::create(mUserKeyProviderType);
        if (provider.isNull())
            return false;
        KeyProvider& p = provider[0];
        std::string const keyName = name != nullptr ? name : "";
        // Only malformed keys use up the three attempts; a well-formed key ends the loop, whether
        // it is right or wrong.
        for (int attempt = 0; attempt < 3; ++attempt) {
            EncryptSupportSizeAwareBuffer<unsigned char> const bin = p.getBinaryKey(keyName, mDirection);
            unsigned long const length = bin.isNull() ? 0 : bin.size();
            if (length == 0) {
                // An empty answer counts as a refusal: this object will not ask again, and later
                // calls return false at once.
                mMayAsk = false;
                return false;
            }
            // Key lengths are kept in 16 bits, so a longer key is rejected before it could be cut
            // short; 65,536 would become 0.
            if (length > 0xFFFF || Encryption::checkKey(bin.get(), length) != 2)
                continue;
            Taken const taken = takeUserKey(bin.get(), length);
            if (taken == Taken::WrongKey) {
                // An exception from the notification is swallowed here, so the result remains that
                // of the key check.
                try {
                    p.notifyKeyIncorrect();
                } catch (...) {
                }
            }
            return taken == Taken::Yes;
        }
    } catch (...) {
        // A provider that cannot answer, or a cipher that cannot take the key: no content key.
    }
    return false;
}

} // namespace DororoDire
