// The generation-2 password lock: its records, the content key and signature against an
// independent cipher (pinned from tests/mrsid/mg2_lock_vectors.py), and every outcome of unlocking.

#include "LockTestSupport.h"

#include "mrsid/MrSIDEncrypt.h"
#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lti_metadataRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace MrSIDEncrypt_test {

using namespace DororoDire;
using namespace LockTest;

namespace {

// From mg2_lock_vectors.py: a 40-byte stored key locked for the password "Kip secret".
Bytes const kStoredKey = fromHex("0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186abd0f51a3f6489ae");
// The 32 bytes of MrSIDEncrypt::SIGNATURE enciphered with the content key, not with the password's
// key.
Bytes const kSignature = fromHex("275fbb6f4911b4231e2663cfa89498563d95d2e87ec0dc32ef13aae18befaee2");
// The bytes 0 .. 15 enciphered with the content key.
Bytes const kTables = fromHex("6f3bcb032372d74810b5ab1e9193ba6d");

// Adds the bytes as a one-dimensional UINT8 record. An ASSERT in a helper like this one leaves
// only the helper; the calling test runs on.
void addBytes(LTIMetadataDatabase& db, LTIMetadataTag tag, Bytes const& bytes)
{
    ASSERT_EQ(db.add(LTIMetadataRecord(tag, LTI_METADATA_DATATYPE_UINT8, bytes.data(),
                                       static_cast<unsigned int>(bytes.size()))),
              0u);
}

// No length is passed, so the record is a scalar, the only shape the unlocking code accepts for a
// lock type.
void addLockType(LTIMetadataDatabase& db, unsigned char type)
{
    ASSERT_EQ(db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_DATATYPE_UINT8, &type)),
              0u);
}

// The records of mg2_lock_vectors.py's image.
void addPinnedLock(LTIMetadataDatabase& db)
{
    addLockType(db, 1);
    addBytes(db, LTI_METADATA_TAG_IMAGE__KEY, kStoredKey);
    addBytes(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, kSignature);
}

// Enciphers a copy: the argument is taken by value, so the caller's bytes stay as they were.
Bytes enciphered(Encryption const& cipher, Bytes bytes)
{
    cipher.encrypt(bytes.data(), bytes.size());
    return bytes;
}

// The bytes 0, 1, 2 ... as plain data for comparing ciphers; two ciphers that turn it into the
// same bytes are taken to hold the same key.
Bytes counting(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

// Each test leaves the registry without a password provider.
class MrSIDEncryptTest : public ::testing::Test {
protected:
    // Stops a test at once if a provider is still registered, since that provider would answer in
    // place of the test's own.
    void SetUp() override { ASSERT_TRUE(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD).isNull()); }
    void TearDown() override
    {
        // The two lock types these tests use. This also runs after a failed assertion, so one
        // failing test does not upset the next.
        for (unsigned type : {1u, 7u}) {
            KeyProviderPtr const p = KeyProviderRegistry::create(static_cast<KeyProvider::LOCK_TYPE>(type));
            if (!p.isNull())
                KeyProviderRegistry::remove(&p[0]);
        }
    }
};

} // namespace

// Stored signatures are this text enciphered, so changing a single character would keep existing
// locks from matching. Its 32 bytes are four whole Blowfish blocks of 8.
TEST_F(MrSIDEncryptTest, SignatureTextIsPinned)
{
    EXPECT_EQ(std::strlen(MrSIDEncrypt::SIGNATURE), 32u);
    EXPECT_EQ(toHex(reinterpret_cast<unsigned char const*>(MrSIDEncrypt::SIGNATURE), 32),
              "4865726f6e66656c642057696c6c6f77506f6e642c204b69702e2c2035303832");
}

// The content key and the signature as an independent Blowfish computes them, both ways.
TEST_F(MrSIDEncryptTest, ContentKeyAndSignatureMatchTheOracle)
{
    Encryption cipher;
    // The order matters. The cipher is first keyed with the text derived from the password;
    // setVIDKey then uses that cipher to recover the content key from the stored key, and leaves
    // the cipher keyed with the content key.
    cipher.setKey(MrSIDEncrypt::transform("Kip secret", KeyProvider::LOCK_TYPE_PASSWORD).c_str());
    MrSIDEncrypt::setVIDKey(&cipher, kStoredKey);
    EXPECT_EQ(toHex(enciphered(cipher, counting(16))), toHex(kTables));
    LTIMetadataDatabase db;
    // Run with the content key in place, this must write exactly the signature of the independent
    // computation.
    MrSIDEncrypt::insertSignature(db, cipher);
    LTIMetadataRecord const* record = nullptr;
    ASSERT_EQ(db.get(LTI_METADATA_TAG_IMAGE__SIGNATURE, record), 0u);
    unsigned int count = 0;
    auto const* bytes = static_cast<unsigned char const*>(record->getVectorData(count));
    ASSERT_EQ(count, 32u);
    EXPECT_EQ(toHex(bytes, count), toHex(kSignature));

    // The same lock from the reader's side: only the records and a registered provider are given,
    // and unlockCipher has to arrive at the same content key.
    LTIMetadataDatabase locked;
    addPinnedLock(locked);
    CountingDelegate delegate("Kip secret");
    delegate.registerProvider();
    Encryption reader;
    EXPECT_EQ(MrSIDEncrypt::unlockCipher(locked, reader), 0u);
    EXPECT_EQ(toHex(enciphered(reader, counting(16))), toHex(kTables));
    EXPECT_EQ(delegate.incorrect, 0);
    // Keyed already: the signature matches before anyone is asked.
    int const asked = delegate.asked;
    EXPECT_EQ(MrSIDEncrypt::unlockCipher(locked, reader), 0u);
    EXPECT_EQ(delegate.asked, asked);
}

// A lock made here (72-byte random key) opens for its password alone, and its records have the
// shapes readers expect.
TEST_F(MrSIDEncryptTest, LockRecordsRoundTrip)
{
    LTIMetadataDatabase db;
    EXPECT_FALSE(MrSIDEncrypt::isLocked(db));
    Encryption locking;
    // Writes the lock type, key and signature and leaves the given cipher keyed for content, so
    // the caller can encipher data with it straight away.
    MrSIDEncrypt::lockWithPassword(db, locking, "open sesame");
    EXPECT_TRUE(MrSIDEncrypt::isLocked(db));
    EXPECT_EQ(MrSIDEncrypt::getLockType(db), KeyProvider::LOCK_TYPE_PASSWORD);
    Bytes const key = MrSIDEncrypt::extractKey(db);
    // 72 bytes is the longest key Blowfish can take, and nine whole blocks, so the key itself can
    // be enciphered without padding.
    EXPECT_EQ(key.size(), 72u);
    LTIMetadataRecord const* record = nullptr;
    ASSERT_EQ(db.get(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, record), 0u);
    EXPECT_TRUE(record->isScalar());
    EXPECT_EQ(record->getDataType(), LTI_METADATA_DATATYPE_UINT8);
    EXPECT_TRUE(MrSIDEncrypt::keyMatchesLock(db, locking));

    // Two locks draw different keys.
    LTIMetadataDatabase other;
    Encryption otherCipher;
    MrSIDEncrypt::lockWithPassword(other, otherCipher, "open sesame");
    // The password is the same, so the difference comes from the random key alone.
    EXPECT_NE(MrSIDEncrypt::extractKey(other), key);

    CountingDelegate delegate("open sesame");
    delegate.registerProvider();
    Encryption reader;
    EXPECT_FALSE(MrSIDEncrypt::keyMatchesLock(db, reader));
    EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, reader), 0u);
    // 100 bytes are twelve whole blocks and 4 bytes more, so the comparison also covers a tail
    // shorter than a block.
    EXPECT_EQ(enciphered(reader, counting(100)), enciphered(locking, counting(100)));

    // Locking again keeps every record: a second key would orphan data enciphered under the first.
    EXPECT_EQ(thrownStatus([&] { MrSIDEncrypt::insertKey(db); }), LT_STS_MetadataDuplicate);
    EXPECT_EQ(MrSIDEncrypt::extractKey(db), key);
    EXPECT_EQ(thrownStatus([&] { MrSIDEncrypt::insertSignature(db, reader); }), LT_STS_MetadataDuplicate);
    // Another lock type is refused just the same. Unlike the insert functions, which throw, lock
    // returns its status.
    EXPECT_EQ(MrSIDEncrypt::lock(db, static_cast<KeyProvider::LOCK_TYPE>(7)), LT_STS_MetadataDuplicate);
    EXPECT_EQ(MrSIDEncrypt::getLockType(db), KeyProvider::LOCK_TYPE_PASSWORD);

    EXPECT_EQ(MrSIDEncrypt::unlock(db), 0u);
    EXPECT_FALSE(MrSIDEncrypt::isLocked(db));
    // Unlocking removes all the lock's records, not just the lock type. A second call therefore
    // finds nothing and says so, and extractKey gives an empty key instead of failing.
    EXPECT_EQ(db.getIndexCount(), 0u);
    EXPECT_EQ(MrSIDEncrypt::unlock(db), LT_STS_MetadataNoRecord);
    EXPECT_TRUE(MrSIDEncrypt::extractKey(db).empty());

    LTIMetadataDatabase empty;
    Encryption unused;
    EXPECT_EQ(thrownStatus([&] { MrSIDEncrypt::lockWithPassword(empty, unused, ""); }), LT_STS_SecNoKey);
    // The empty password is turned down before the first record is written, so no half-made lock
    // remains.
    EXPECT_EQ(empty.getIndexCount(), 0u);
    EXPECT_EQ(thrownStatus([&] { MrSIDEncrypt::setVIDKey(&unused, Bytes()); }), LT_STS_SecBadKeyLength);
    // One byte above the limit of 72. The empty key in the line before is refused with the same
    // status.
    EXPECT_EQ(thrownStatus([&] { MrSIDEncrypt::setVIDKey(&unused, Bytes(73, 1)); }), LT_STS_SecBadKeyLength);
}

TEST_F(MrSIDEncryptTest, SignatureChecks)
{
    Encryption unkeyed;
    // An unkeyed cipher compares the stored bytes: a plain signature counts as unlocked.
    char plain[33];
    // SIGNATURE has 32 characters, so 33 bytes take in the terminator as well.
    std::memcpy(plain, MrSIDEncrypt::SIGNATURE, sizeof plain);
    EXPECT_TRUE(MrSIDEncrypt::keyMatchesLock(plain, unkeyed));
    LTIMetadataDatabase db;
    addLockType(db, 1);
    // Two bytes are added behind the text. The match looks at the first 32 bytes and ignores what
    // follows.
    addBytes(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, Bytes(plain, plain + 32) + Bytes{9, 9});
    EXPECT_TRUE(MrSIDEncrypt::keyMatchesLock(db, unkeyed));
    // No provider is asked (none is registered).
    EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, unkeyed), 0u);

    // The pointer form deciphers a copy.
    Encryption keyed;
    keyed.setKey("some key");
    char stored[32];
    // Just 32 bytes without a terminator: the pointer form works by length and must not treat its
    // argument as a C string.
    std::memcpy(stored, MrSIDEncrypt::SIGNATURE, 32);
    keyed.encrypt(stored, 32);
    char const before = stored[0];
    EXPECT_TRUE(MrSIDEncrypt::keyMatchesLock(stored, keyed));
    // The caller's bytes must still be enciphered after the check; deciphering them in place would
    // make a second check fail.
    EXPECT_EQ(stored[0], before);
    EXPECT_FALSE(MrSIDEncrypt::keyMatchesLock(stored, unkeyed));

    // Fewer than 32 bytes never match, even when they are the text's start.
    LTIMetadataDatabase shortOne;
    // The first 31 of the 32 characters, one byte too few.
    addBytes(shortOne, LTI_METADATA_TAG_IMAGE__SIGNATURE, Bytes(plain, plain + 31));
    EXPECT_FALSE(MrSIDEncrypt::keyMatchesLock(shortOne, unkeyed));
}

namespace {

// Who answers when the lock asks for its key. UnlockOutcomes turns each value into a registered
// delegate, a registered provider or nothing.
enum class Provider { None, Password, EmptyPassword, FailingDelegate, LongKey, ThrowingNotify };

struct UnlockCase {
    char const* what;
    Provider provider;
    char const* password;
    LT_STATUS expected;
    int incorrect; // times the delegate hears of a wrong password
};

// A key text longer than any Blowfish key, for a lock type of its own.
class LongKeyProvider : public KeyProvider {
public:
    // One byte more than the 72 that Blowfish takes, so keying the cipher fails before any
    // signature is compared.
    std::string getKey(LOCK_DIR) override { return std::string(73, 'k'); }
    // Answers as a password provider, so that the pinned lock, whose type is 1, reaches it.
    LOCK_TYPE getLockType() const override { return LOCK_TYPE_PASSWORD; }
};

// A password provider whose rejection throws, as the base class's does.
class ThrowingProvider : public KeyProviderPwdBuf {
public:
    explicit ThrowingProvider(char const* password) : KeyProviderPwdBuf(password) {}
    void notifyKeyIncorrect() override
    {
        // Counted before the base class throws; otherwise the call would leave no trace.
        ++told;
        KeyProvider::notifyKeyIncorrect();
    }
    int told = 0;
};

} // namespace

TEST_F(MrSIDEncryptTest, UnlockOutcomes)
{
    // Every case uses the same pinned lock, so the outcome depends on the provider alone. The
    // wrong password differs only in the case of its first letter. A delegate that fails to supply
    // a password also ends in the wrong-key status, but is not told of a wrong password, as none
    // was tried.
    UnlockCase const cases[] = {
        {"right password", Provider::Password, "Kip secret", 0, 0},
        {"wrong password", Provider::Password, "kip secret", LT_STS_SecWrongKey, 1},
        {"empty password", Provider::EmptyPassword, "", LT_STS_SecNoKey, 0},
        {"no provider", Provider::None, nullptr, LT_STS_SecNoKeyProvider, 0},
        {"delegate without a password", Provider::FailingDelegate, "Kip secret", LT_STS_SecWrongKey, 0},
        {"key text over 72 bytes", Provider::LongKey, nullptr, LT_STS_SecBadKeyLength, 0},
        {"rejection that throws", Provider::ThrowingNotify, "wrong", LT_STS_SecWrongKey, 1},
    };
    for (UnlockCase const& c : cases) {
        SCOPED_TRACE(c.what);
        LTIMetadataDatabase db;
        addPinnedLock(db);
        std::unique_ptr<CountingDelegate> delegate;
        // Only for looking at the count. The registration is what holds the provider, so this
        // pointer is used before registration.reset() and not after.
        ThrowingProvider* throwing = nullptr;
        std::unique_ptr<RegisteredProvider> registration;
        switch (c.provider) {
        case Provider::None:
            break;
        case Provider::Password:
        case Provider::EmptyPassword:
        case Provider::FailingDelegate:
            // The second argument is the status the delegate reports; 17 stands for any failure
            // and 0 for success.
            delegate = std::make_unique<CountingDelegate>(c.password, c.provider == Provider::FailingDelegate ? 17 : 0);
            delegate->registerProvider();
            break;
        case Provider::LongKey:
            registration = std::make_unique<RegisteredProvider>(new LongKeyProvider);
            break;
        case Provider::ThrowingNotify:
            throwing = new ThrowingProvider(c.password);
            registration = std::make_unique<RegisteredProvider>(throwing);
            break;
        }
        Encryption cipher;
        // A rejection that throws must still come out as a returned status: an exception that
        // escaped here would end the test.
        EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, cipher), c.expected);
        if (delegate != nullptr) {
            EXPECT_EQ(delegate->incorrect, c.incorrect);
        }
        if (throwing != nullptr) {
            EXPECT_EQ(throwing->told, c.incorrect);
        }
        // Lock type, key and signature are still there: unlocking a cipher does not change the
        // image's records, whether it succeeds or not.
        EXPECT_EQ(db.getIndexCount(), 3u);
        // The provider of this case has to go before the next is registered for the same lock
        // type.
        registration.reset();
        delegate.reset();

        // A failure leaves nothing behind that stops the right password later.
        if (c.expected != 0) {
            CountingDelegate right("Kip secret");
            right.registerProvider();
            // The cipher of the failed attempt is used again on purpose: a key left over from it
            // must not get in the way.
            EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, cipher), 0u);
            EXPECT_EQ(toHex(enciphered(cipher, counting(16))), toHex(kTables));
        }
    }
}

// Records missing or of the wrong kind, each in a lock that is otherwise the pinned one.
TEST_F(MrSIDEncryptTest, MalformedLockRecords)
{
    // The delegate knows the right password, so each failure below comes from the record and not
    // from the key.
    CountingDelegate delegate("Kip secret");
    delegate.registerProvider();
    unsigned char const two[2] = {1, 1};
    // 4 x 10 is 40 bytes, just the stored key's length, so the record is wrong in its shape only.
    unsigned int const dims[2] = {4, 10};
    struct Case {
        char const* what;
        LTIMetadataTag tag;
        // Null: the record is left out.
        LTIMetadataRecord const* replacement;
        LT_STATUS expected;
    };
    LTIMetadataRecord const asciiSignature(LTI_METADATA_TAG_IMAGE__SIGNATURE, LTI_METADATA_DATATYPE_ASCII,
                                           std::array<char const*, 1>{{"Heronfeld"}}.data(), 1);
    LTIMetadataRecord const lockVector(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_DATATYPE_UINT8, two, 2);
    // The value 1 is right and only the data type is wrong. It must be refused, not narrowed to 8
    // bits.
    LTIMetadataRecord const wideLock(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_DATATYPE_UINT32,
                                     std::array<unsigned int, 1>{{1}}.data());
    LTIMetadataRecord const keyArray(LTI_METADATA_TAG_IMAGE__KEY, LTI_METADATA_DATATYPE_UINT8, kStoredKey.data(), 2,
                                     dims);
    Case const cases[] = {
        {"no signature", LTI_METADATA_TAG_IMAGE__SIGNATURE, nullptr, LT_STS_MetadataNoRecord},
        {"signature of strings", LTI_METADATA_TAG_IMAGE__SIGNATURE, &asciiSignature, LT_STS_MrSIDBadLockRecord},
        {"no lock type", LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, nullptr, LT_STS_MetadataNoRecord},
        {"lock type a vector", LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, &lockVector, LT_STS_MrSIDBadLockRecord},
        {"lock type of 32 bits", LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, &wideLock, LT_STS_MrSIDBadLockRecord},
        {"no stored key", LTI_METADATA_TAG_IMAGE__KEY, nullptr, LT_STS_MetadataNoRecord},
        {"stored key an array", LTI_METADATA_TAG_IMAGE__KEY, &keyArray, LT_STS_MrSIDBadLockRecord},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LTIMetadataDatabase db;
        addPinnedLock(db);
        // The good record goes first, as the database is to hold only the replacement under this
        // tag.
        ASSERT_EQ(db.remove(c.tag), 0u);
        if (c.replacement != nullptr) {
            ASSERT_EQ(db.add(*c.replacement), 0u);
        }
        Encryption cipher;
        EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, cipher), c.expected);
        // A malformed lock must not be blamed on the password. The delegate is shared by all
        // cases, so its count has to stay 0 throughout.
        EXPECT_EQ(delegate.incorrect, 0);
    }
    // A signature shorter than the text reaches the provider and fails as a wrong key does.
    LTIMetadataDatabase db;
    addPinnedLock(db);
    db.remove(LTI_METADATA_TAG_IMAGE__SIGNATURE);
    // Only 20 of the 32 bytes. The record is of the right kind, so it passes the checks of shape
    // and fails only in the comparison.
    addBytes(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, Bytes(kSignature.begin(), kSignature.begin() + 20));
    Encryption cipher;
    EXPECT_EQ(MrSIDEncrypt::unlockCipher(db, cipher), LT_STS_SecWrongKey);
    // The single rejection of the whole test, since the cases above left the count at 0.
    EXPECT_EQ(delegate.incorrect, 1);
}

} // namespace MrSIDEncrypt_test
