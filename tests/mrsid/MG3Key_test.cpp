// Content keys of locked MG3 images: their old- and new-format records, and how a key is won
// from the provider of its type, locking and unlocking.

#include "LockTestSupport.h"
#include "MG3LockRecords.h"

#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/mg3_key.h"

#include <gtest/gtest.h>

#include <string>

namespace MG3Key_test {

using namespace DororoDire;
using namespace LockTest;
using VellTest::passwordUserKey;

namespace {

// Exercises LTMG3Key from both sides: locking, which takes a user key from a registered provider
// and saves an old-format record, and unlocking, which loads a record and asks a provider for the
// key that opens it. A key has to be initialised with a direction and a cipher, and a provider of
// its type has to be registered, before tryToGetContentKey() can succeed. Records are built by
// separate helpers, and ciphertext by a separate Encryption object, so the key is not checked only
// against itself. keyBytes() turns a key without bytes into an empty array, so that keys can be
// compared directly.
Bytes keyBytes(LTMG3Key const& key)
{
    return key.getKeyBytes() == nullptr ? Bytes() : Bytes(key.getKeyBytes(), key.getKeyBytes() + key.getKeyLength());
}

// A key loaded from the record, initialized for unlocking with the cipher.
bool loadKey(LTMG3Key& key, Bytes const& record, bool oldFormat, Encryption& cipher)
{
    // Stream and reader last only for this call, while the cipher belongs to the caller. The tests
    // declare the cipher before the key, so it outlives the key that was given its address. init()
    // runs only if the record loaded, and false therefore means that either step failed.
    auto stream = memoryStream(record);
    LTIOStreamReader<true> reader(*stream);
    return key.loadFrom(reader, oldFormat) && key.init(KeyProvider::LOCK_DIR_UNLOCK, &cipher);
}

Bytes enciphered(Bytes bytes, Bytes const& key)
{
    // Works on its own copy of the bytes and with a fresh cipher, which gives a reference
    // ciphertext that does not pass through LTMG3Key.
    Encryption cipher;
    cipher.setKey(key.data(), key.size());
    cipher.encrypt(bytes.data(), bytes.size());
    return bytes;
}

// Eleven bytes, so the cipher also has to cope with a length that is no multiple of 8.
Bytes const kPlane = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45};

} // namespace

TEST(MG3Key, LockingWritesAnOldRecordThatUnlockingReadsBack)
{
    Encryption lockCipher;
    LTMG3Key locking;
    ASSERT_TRUE(locking.init(KeyProvider::LOCK_DIR_LOCK, &lockCipher));
    EXPECT_EQ(locking.getKeyLength(), 72u); // random until the user's key replaces it
    // A key being locked has no record to take its provider type from, so the type must be set
    // before the key is asked for. When unlocking, the type comes from the record, as checked
    // further down.
    locking.setUserKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    Bytes record;
    {
        // The delegate exists only inside this block. Encrypting and saving afterwards must work
        // from the key already obtained.
        MrSIDSimplePasswordDelegate delegate("open sesame");
        delegate.registerProvider();
        ASSERT_TRUE(locking.tryToGetContentKey("scale 1"));
    }
    // In the old format the user key itself becomes the content key, replacing the random one.
    Bytes const userKey = passwordUserKey("open sesame");
    EXPECT_EQ(keyBytes(locking), userKey);
    // Enciphered in place, and left that way until the unlocking key deciphers the same buffer at
    // the end of the test.
    Bytes plane = kPlane;
    locking.encryptContent(plane.data(), plane.size());
    EXPECT_EQ(plane, enciphered(kPlane, userKey));

    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    ASSERT_TRUE(locking.saveTo(writer));
    Bytes expected;
    VellTest::appendOldKeyRecord(expected, userKey);
    EXPECT_EQ(streamContents(*stream), expected);
    EXPECT_EQ(toHex(Bytes(expected.begin(), expected.begin() + 5)), "0014000001");

    Encryption cipher;
    LTMG3Key unlocking;
    ASSERT_TRUE(loadKey(unlocking, expected, true, cipher));
    // Loading an old record is not enough to decipher with: the user key still has to come from
    // the provider.
    EXPECT_FALSE(unlocking.haveContentKey());
    EXPECT_EQ(unlocking.getUserKeyProviderType(), KeyProvider::LOCK_TYPE_PASSWORD);
    MrSIDSimplePasswordDelegate delegate("open sesame");
    delegate.registerProvider();
    ASSERT_TRUE(unlocking.tryToGetContentKey("scale 1"));
    EXPECT_TRUE(unlocking.haveContentKey());
    unlocking.decryptContent(plane.data(), plane.size());
    EXPECT_EQ(plane, kPlane);
}

TEST(MG3Key, NewRecordsUnsealTheirContentKeyWithTheUserKey)
{
    Bytes const contentKey = fromHex("00112233445566778899aabbccddeeff0123456789abcdef");
    Bytes record;
    VellTest::appendNewKeyRecord(record, contentKey, passwordUserKey("pw"));
    // Two length bytes, one type byte, the 24 sealed key bytes and a 20-byte digest: 47 bytes.
    ASSERT_EQ(record.size(), 2u + 1 + contentKey.size() + 20);

    Encryption cipher;
    LTMG3Key key;
    ASSERT_TRUE(loadKey(key, record, false, cipher));
    EXPECT_FALSE(key.haveContentKey());
    EXPECT_NE(keyBytes(key), contentKey); // sealed until the password comes
    {
        MrSIDSimplePasswordDelegate delegate("pw");
        delegate.registerProvider();
        ASSERT_TRUE(key.tryToGetContentKey("this image"));
    }
    EXPECT_EQ(keyBytes(key), contentKey);
    // Enciphered with the content key, not with the password's key, which in this format only
    // unseals the content key.
    Bytes plane = enciphered(kPlane, contentKey);
    key.decryptContent(plane.data(), plane.size());
    EXPECT_EQ(plane, kPlane);

    // Provider type 5: the key is stored open, with no digest, and needs no password.
    Bytes open;
    VellTest::appendNewKeyRecord(open, contentKey, {}, 5);
    // 2 + 1 + 24 = 27 bytes, the same record less its 20-byte digest.
    ASSERT_EQ(open.size(), 2u + 1 + contentKey.size());
    LTMG3Key free;
    ASSERT_TRUE(loadKey(free, open, false, cipher));
    EXPECT_TRUE(free.haveContentKey());
    EXPECT_EQ(keyBytes(free), contentKey);
}

TEST(MG3Key, RecordsOfImpossibleLengthsOrCutShortDoNotLoad)
{
    Bytes good;
    // 72 bytes is the longest key that loads; the table below shows 73 being refused.
    VellTest::appendNewKeyRecord(good, Bytes(72, 7), passwordUserKey("pw"));
    Bytes oldGood;
    VellTest::appendOldKeyRecord(oldGood, passwordUserKey("pw"));
    struct Case {
        Bytes record;
        bool oldFormat;
        bool loads;
        char const* what;
    };
    // The records claiming 73 (0x49) and 200 (0xc8) key bytes really carry that many and a digest
    // too, so it is the length that gets them refused and not missing data. The cut-short records
    // have a valid length but end early: 40 bytes of the good one leave 37 of its 72 key bytes.
    Case const cases[] = {
        {good, false, true, "72 key bytes"},
        {fromHex("000001"), false, false, "key length 0"},
        {fromHex("004901") + Bytes(73 + 20, 1), false, false, "key length 73"},
        {fromHex("00c801") + Bytes(200 + 20, 1), false, false, "key length 200"},
        {Bytes(good.begin(), good.end() - 1), false, false, "digest cut short"},
        {Bytes(good.begin(), good.begin() + 40), false, false, "key cut short"},
        {fromHex("00"), false, false, "length cut short"},
        {oldGood, true, true, "old record"},
        {Bytes(oldGood.begin(), oldGood.end() - 1), true, false, "old record cut short"},
        {Bytes(), true, false, "no old record"},
    };
    for (Case const& c : cases) {
        Encryption cipher;
        LTMG3Key key;
        EXPECT_EQ(loadKey(key, c.record, c.oldFormat, cipher), c.loads) << c.what;
    }
}

TEST(MG3Key, WrongKeysAreReportedOncePerAttemptAndEmptyOnesEndTheAsking)
{
    Bytes record;
    VellTest::appendOldKeyRecord(record, passwordUserKey("right"));
    Encryption cipher;
    LTMG3Key key;
    ASSERT_TRUE(loadKey(key, record, true, cipher));

    // The counters are read through this pointer, so the checks on it are made while the
    // registration is in place.
    auto* provider = new ScriptedKeyProvider({passwordUserKey("wrong")});
    provider->throwOnIncorrect = true; // the base class's rejection must not escape
    RegisteredProvider registration(provider);
    EXPECT_FALSE(key.tryToGetContentKey("scale 4"));
    EXPECT_EQ(provider->asked, 1);
    EXPECT_EQ(provider->incorrect, 1);
    EXPECT_EQ(provider->names.back(), "scale 4");
    EXPECT_EQ(provider->directions.back(), KeyProvider::LOCK_DIR_UNLOCK);
    // Asked again next time, and told again.
    EXPECT_FALSE(key.tryToGetContentKey("scale 4"));
    EXPECT_EQ(provider->asked, 2);
    EXPECT_EQ(provider->incorrect, 2);
    // A wrong key does not end the asking; only an empty one does, as shown next.
    EXPECT_TRUE(key.getMayAsk());

    // An empty key: not asked again, not even for the right one.
    LTMG3Key other;
    ASSERT_TRUE(loadKey(other, record, true, cipher));
    auto* empty = new ScriptedKeyProvider({Bytes(), passwordUserKey("right")});
    // Takes the place of the first provider, whose registration object still exists, since both
    // serve the same type. The first provider's counters are not read after this.
    RegisteredProvider replaced(empty);
    EXPECT_FALSE(other.tryToGetContentKey("x"));
    EXPECT_FALSE(other.getMayAsk());
    EXPECT_FALSE(other.tryToGetContentKey("x"));
    // The second call must return before reaching the provider, although the script's next answer
    // is the right key. An empty answer counts as a refusal, not as an incorrect key.
    EXPECT_EQ(empty->asked, 1);
    EXPECT_EQ(empty->incorrect, 0);
}

TEST(MG3Key, UnusableKeysAreAskedForAgainUpToThreeTimes)
{
    Bytes record;
    VellTest::appendOldKeyRecord(record, passwordUserKey("right"));
    struct Case {
        std::deque<Bytes> answers;
        bool obtained;
        int asked;
    };
    // A key of 73 bytes is over the limit of 72 and is asked for again within the same call. In
    // the last case the right key is the fourth answer, which is not reached because the call
    // gives up after three.
    Case const cases[] = {
        {{Bytes(73, 1), passwordUserKey("right")}, true, 2},
        {{Bytes(73, 1), Bytes(100000, 1), passwordUserKey("right")}, true, 3},
        {{Bytes(73, 1), Bytes(73, 1), Bytes(73, 1), passwordUserKey("right")}, false, 3},
    };
    for (Case const& c : cases) {
        Encryption cipher;
        LTMG3Key key;
        ASSERT_TRUE(loadKey(key, record, true, cipher));
        auto* provider = new ScriptedKeyProvider(c.answers);
        RegisteredProvider registration(provider);
        EXPECT_EQ(key.tryToGetContentKey("x"), c.obtained);
        EXPECT_EQ(provider->asked, c.asked);
        // Oversized keys are dropped before they are tried, so the provider is not told that they
        // were incorrect.
        EXPECT_EQ(provider->incorrect, 0);
    }
}

TEST(MG3Key, ProvidersThatCannotAnswerGiveNoKey)
{
    Bytes record;
    VellTest::appendOldKeyRecord(record, passwordUserKey("right"));
    Encryption cipher;
    LTMG3Key key;
    ASSERT_TRUE(loadKey(key, record, true, cipher));
    // No provider of the key's type.
    EXPECT_FALSE(key.tryToGetContentKey("x"));
    {
        // It would answer with the right key, so only its type keeps it from being used, and asked
        // stays 0.
        auto* otherType = new ScriptedKeyProvider({passwordUserKey("right")}, static_cast<KeyProvider::LOCK_TYPE>(2));
        RegisteredProvider registration(otherType);
        EXPECT_FALSE(key.tryToGetContentKey("x"));
        EXPECT_EQ(otherType->asked, 0);
    }
    // A provider that throws, as a console provider whose input has ended does.
    auto* throwing = new ScriptedKeyProvider({passwordUserKey("right")});
    throwing->throwStatus = 4100;
    RegisteredProvider registration(throwing);
    // The exception must not leave tryToGetContentKey(). It counts as a failed attempt and not as
    // a refusal, so the key may still ask later.
    EXPECT_FALSE(key.tryToGetContentKey("x"));
    EXPECT_TRUE(key.getMayAsk());
    // Without its content key, a key deciphers nothing: the cipher refuses the empty key.
    Bytes plane = kPlane;
    // The error has to come before any byte is changed, which the next check confirms.
    EXPECT_EQ(thrownStatus([&] { key.decryptContent(plane.data(), plane.size()); }), 4009u);
    EXPECT_EQ(plane, kPlane);
}

TEST(MG3Key, LockingTakesTheWholeUserKeyWhateverItsLength)
{
    // A user key shorter than a digest must not be read past, and a longer one must give the
    // digest that unlocking computes over it.
    for (size_t length : {size_t{5}, size_t{20}, size_t{40}, size_t{72}}) {
        SCOPED_TRACE(length);
        Bytes userKey(length);
        // Gives neighbouring bytes different values, so a shortened or shifted key would show. The
        // cast wraps above 255: i = 37 gives 260, stored as 4.
        for (size_t i = 0; i < length; ++i)
            userKey[i] = static_cast<unsigned char>(i * 7 + 1);
        Encryption lockCipher;
        LTMG3Key locking;
        ASSERT_TRUE(locking.init(KeyProvider::LOCK_DIR_LOCK, &lockCipher));
        locking.setUserKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
        Bytes record;
        {
            // This registration ends with the block, so the unlocking below depends on the saved
            // record and on its own provider.
            RegisteredProvider registration(new ScriptedKeyProvider({userKey}));
            ASSERT_TRUE(locking.tryToGetContentKey("x"));
            auto stream = memoryStream();
            LTIOStreamWriter<true> writer(*stream);
            ASSERT_TRUE(locking.saveTo(writer));
            record = streamContents(*stream);
        }
        Bytes expected;
        VellTest::appendOldKeyRecord(expected, userKey);
        EXPECT_EQ(record, expected);

        Encryption cipher;
        LTMG3Key unlocking;
        ASSERT_TRUE(loadKey(unlocking, record, true, cipher));
        RegisteredProvider registration(new ScriptedKeyProvider({userKey}));
        ASSERT_TRUE(unlocking.tryToGetContentKey("x"));
        EXPECT_EQ(keyBytes(unlocking), userKey);
    }
}

TEST(MG3Key, OnlyTheTwoDirectionsInitialize)
{
    Encryption cipher;
    LTMG3Key key;
    // A refused direction must not spoil the key, which is initialised properly right after.
    EXPECT_FALSE(key.init(static_cast<KeyProvider::LOCK_DIR>(3), &cipher));
    EXPECT_TRUE(key.init(KeyProvider::LOCK_DIR_UNLOCK, &cipher));
    // Unlocking starts with no key bytes, whereas locking starts with 72 random ones.
    EXPECT_EQ(key.getKeyLength(), 0u);
    // Random keys of two keys differ, even within one second.
    LTMG3Key a, b;
    ASSERT_TRUE(a.init(KeyProvider::LOCK_DIR_LOCK, &cipher));
    ASSERT_TRUE(b.init(KeyProvider::LOCK_DIR_LOCK, &cipher));
    EXPECT_NE(keyBytes(a), keyBytes(b));
}

} // namespace MG3Key_test
