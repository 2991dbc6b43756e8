// Key providers, password delegates and the process-wide provider registry; password keys
// pinned from hashlib (tests/mrsid/lock_vectors.py).

#include "LockTestSupport.h"

#include "mrsid/MrSIDImageReader.h"
#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lt_securityException.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace KeyProvider_test {

using namespace DororoDire;
using namespace LockTest;

namespace {

// Looks up the provider registered for a type, or null if there is none. The counted reference
// ends with this function, so the raw pointer stays valid only while the registry or another
// holder keeps the provider. After a replacement or removal it may be compared but not
// dereferenced.
KeyProvider* registered(KeyProvider::LOCK_TYPE type = KeyProvider::LOCK_TYPE_PASSWORD)
{
    KeyProviderPtr const provider = KeyProviderRegistry::create(type);
    return provider.isNull() ? nullptr : &provider[0];
}

Bytes bytesOf(EncryptSupportSizeAwareBuffer<unsigned char> const& buffer)
{
    // An empty buffer is answered before its pointer is touched, so a key that was never allocated
    // compares equal to empty Bytes.
    return buffer.size() == 0 ? Bytes() : Bytes(buffer.get(), buffer.get() + buffer.size());
}

// A provider of a lock type of the test's choice that keeps the base class's defaults.
class TypedProvider : public KeyProvider {
public:
    // The counter is optional and belongs to the caller; it must outlive the provider, whose
    // destructor adds one to it. That is how the tests see when the registry lets go of its last
    // reference.
    explicit TypedProvider(LOCK_TYPE type, int* deleted = nullptr) : mType(type), mDeleted(deleted) {}
    ~TypedProvider() override
    {
        if (mDeleted != nullptr)
            ++*mDeleted;
    }
    std::string getKey(LOCK_DIR) override { return "raw key"; }
    LOCK_TYPE getLockType() const override { return mType; }

private:
    LOCK_TYPE mType;
    int* mDeleted;
};

// Each test leaves the registry as it found it: empty.
class KeyProviderRegistryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The registry outlives a test, so anything left behind would be found by the next one.
        // Removal goes by address and accepts null, hence no check for types with nothing
        // registered. A test that registers under another number has to add it to this list.
        for (unsigned type : {0u, 1u, 2u, 7u}) {
            KeyProvider* const p = registered(static_cast<KeyProvider::LOCK_TYPE>(type));
            KeyProviderRegistry::remove(p);
        }
    }
};

} // namespace

TEST(KeyProvider, PasswordKeysAreHashlibsDigestsOfThePaddedPassword)
{
    struct Case {
        char const* passwordHex;
        char const* key;
    };
    // The passwords are written in hex so that control bytes and values above 127 can be included,
    // up to a length of 200 bytes. The empty password has a digest too, that of the padding alone;
    // the provider test below shows that providers do not hand it out.
    Case const cases[] = {
        {"", "B9C99B8056670381663DFAD38C63CFFA2317AC56"},
        {"61", "404612D69454894DFDF203D4F5C08224CA750B97"},
        {"736563726574", "789B075BAF5F839A35D8171F97B6770AAF654A62"},
        {"5061737320776f7264203132333435363738393021", "AB774371C1E0F4C26E829A78E2E5A7DE051D6C05"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
         "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
         "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
         "c0c1c2c3c4c5c6c7c8",
         "07121075CEBC6640A410F4B9E41F95E2290D642A"},
    };
    for (Case const& c : cases) {
        Bytes const password = fromHex(c.passwordHex);
        std::string const text(password.begin(), password.end());
        EXPECT_EQ(KeyProvider::transform(text, KeyProvider::LOCK_TYPE_PASSWORD), c.key) << c.passwordHex;
    }
    // Only passwords are transformed.
    EXPECT_EQ(KeyProvider::transform("secret", KeyProvider::LOCK_TYPE_UNSET), "secret");
    EXPECT_EQ(KeyProvider::transform("secret", static_cast<KeyProvider::LOCK_TYPE>(7)), "secret");
}

TEST(KeyProvider, PasswordProvidersGiveTextAndBinaryKeys)
{
    KeyProviderPwdBuf provider("secret");
    // The text key is the padded digest as 40 uppercase hex digits, while the binary key below is
    // 20 raw bytes of a different digest. The two are not interchangeable.
    EXPECT_EQ(provider.getKey(KeyProvider::LOCK_DIR_UNLOCK), "789B075BAF5F839A35D8171F97B6770AAF654A62");
    // The binary key is SHA-1 of the password alone, without the padding.
    EXPECT_EQ(bytesOf(provider.getBinaryKey("scale 2", KeyProvider::LOCK_DIR_UNLOCK)), sha1("secret"));

    // No password: empty keys, not the digest of the padding.
    provider.setPwd("");
    EXPECT_EQ(provider.getKey(KeyProvider::LOCK_DIR_UNLOCK), "");
    EXPECT_EQ(provider.getBinaryKey("scale 2", KeyProvider::LOCK_DIR_UNLOCK).size(), 0u);
    // A null password counts as no password, just like the empty string.
    provider.setPwd(nullptr);
    EXPECT_EQ(provider.getKey(KeyProvider::LOCK_DIR_UNLOCK), "");

    // The generic provider transforms by its own type; its binary key is the key text's bytes.
    KeyProviderGeneric generic("secret", KeyProvider::LOCK_TYPE_PASSWORD);
    EXPECT_EQ(generic.getKey(KeyProvider::LOCK_DIR_UNLOCK), "789B075BAF5F839A35D8171F97B6770AAF654A62");
    std::string const hexKey = "789B075BAF5F839A35D8171F97B6770AAF654A62";
    // Here the binary key is 40 bytes of hex text, not the 20-byte digest that the password
    // provider returns for the same password.
    EXPECT_EQ(bytesOf(generic.getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK)), Bytes(hexKey.begin(), hexKey.end()));
    // Without arguments the type is unset, so the key is passed through without hashing, as "as
    // is" shows.
    KeyProviderGeneric plain;
    EXPECT_EQ(plain.getLockType(), KeyProvider::LOCK_TYPE_UNSET);
    EXPECT_EQ(plain.getKey(KeyProvider::LOCK_DIR_UNLOCK), "");
    plain.setKey("as is");
    EXPECT_EQ(plain.getKey(KeyProvider::LOCK_DIR_UNLOCK), "as is");
}

TEST(KeyProvider, FailureMessagesAndTheDefaultRejection)
{
    struct Case {
        unsigned type;
        char const* message;
    };
    // The message depends on the lock type, but the default reaction to a wrong key does not: it
    // throws a SecurityException with status 4012 in each case.
    for (Case const c : {Case{1, "LT_MSG_StatusSecExceptKeyProviderPasswordFail"},
                         Case{0, "LT_MSG_StatusSecExceptTYPE_ERROR"},
                         Case{7, "LT_MSG_StatusSecExceptUNLOCK_WRONG_KEY"}}) {
        TypedProvider provider(static_cast<KeyProvider::LOCK_TYPE>(c.type));
        EXPECT_EQ(provider.getFailMsg(), c.message);
        EXPECT_EQ(thrownStatus([&] { provider.notifyKeyIncorrect(); }), 4012u);
        EXPECT_THROW(provider.notifyKeyIncorrect(), SecurityException);
    }
    EXPECT_EQ(KeyProviderPwdBuf("x").getFailMsg(), "LT_MSG_StatusSecExceptKeyProviderPasswordFail");
    KeyProviderGeneric generic;
    // The generic provider has a fixed message of its own instead of one chosen by type, and
    // setFailMsg replaces it.
    EXPECT_EQ(generic.getFailMsg(), "key is valid but doesn't match image's lock");
    generic.setFailMsg("mine");
    EXPECT_EQ(generic.getFailMsg(), "mine");
}

TEST(KeyProvider, ConsoleProviderPromptsAndReadsOneLine)
{
    {
        // Two lines are supplied because the provider keeps no password: each request for a key
        // prompts again and consumes the next line, "secret" for the first and "next" for the
        // second.
        std::istringstream in("secret\nnext\n");
        std::ostringstream out;
        KeyProviderPwdIStream provider(&in, &out);
        EXPECT_EQ(bytesOf(provider.getBinaryKey("scale 3", KeyProvider::LOCK_DIR_UNLOCK)), sha1("secret"));
        EXPECT_EQ(out.str(), "\nEnter password for scale 3 ");
        // getKey is given no description of what is being unlocked, so the prompt falls back to
        // "This MrSID image". The lock direction does not change that.
        EXPECT_EQ(provider.getKey(KeyProvider::LOCK_DIR_LOCK), KeyProvider::transform("next", KeyProvider::LOCK_TYPE_PASSWORD));
        EXPECT_EQ(out.str(), "\nEnter password for scale 3 \nEnter password for This MrSID image ");
        provider.notifyKeyIncorrect();
        // 19 is the length of "Incorrect password" with its newline. Unlike the base class, this
        // provider reports the wrong key on the output and does not throw.
        EXPECT_EQ(out.str().substr(out.str().size() - 19), "Incorrect password\n");
    }
    {
        // An empty line is an empty password, not a failure.
        std::istringstream in("\n");
        std::ostringstream out;
        KeyProviderPwdIStream provider(&in, &out);
        // 3 is not one of the named directions. The prompt then reads "Internal Error", but the
        // line is still read and no exception is thrown.
        EXPECT_EQ(provider.getBinaryKey("x", static_cast<KeyProvider::LOCK_DIR>(3)).size(), 0u);
        EXPECT_EQ(out.str(), "Internal Error");
    }
    // Every way of getting no line gives 4100.
    struct Case {
        char const* input;
        bool outputFails;
        char const* what;
    };
    for (Case const c : {Case{"secret", false, "input ends without a newline"},
                         Case{"", false, "no input"},
                         Case{"secret\n", true, "the prompt cannot be written"},
                         Case{nullptr, false, "a 100-character line"}}) {
        // A null input stands for this line, which is too long to be accepted even though it ends
        // with a newline. It has to be built at run time, as the table holds plain character
        // pointers.
        std::string const longLine = std::string(100, 'p') + "\n";
        std::istringstream in(c.input != nullptr ? c.input : longLine);
        std::ostringstream out;
        // The input of this row is good; only the failed output stream makes the request fail, so
        // no password is read without a visible prompt.
        if (c.outputFails)
            out.setstate(std::ios::badbit);
        KeyProviderPwdIStream provider(&in, &out);
        EXPECT_EQ(thrownStatus([&] { provider.getKey(KeyProvider::LOCK_DIR_UNLOCK); }), 4100u) << c.what;
    }
    KeyProviderPwdIStream noStreams(nullptr, nullptr);
    EXPECT_EQ(thrownStatus([&] { noStreams.getKey(KeyProvider::LOCK_DIR_UNLOCK); }), 4100u);
    // With no stream to write to, the report of a wrong key does nothing, whereas asking for a key
    // fails.
    noStreams.notifyKeyIncorrect();
}

TEST(KeyProvider, SharedBuffersShareTheirBytes)
{
    EncryptSupportSizeAwareBuffer<unsigned char> a;
    EXPECT_TRUE(a.isNull());
    unsigned char* const bytes = a.allocate(4);
    ASSERT_NE(bytes, nullptr);
    // Fresh memory comes zero-filled.
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(4, 0));
    EncryptSupportSizeAwareBuffer<unsigned char> b = a;
    // Written through the raw pointer after the copy was made, so finding the 9 through b proves
    // that both buffers share one array.
    bytes[2] = 9;
    EXPECT_EQ(b.get(), bytes);
    EXPECT_EQ(b.size(), 4u);
    // Allocating again gives a an array of its own and leaves the shared one to b; the old pointer
    // stays usable only because b still holds it.
    a.allocate(2);
    EXPECT_EQ(b.get()[2], 9); // b keeps the first array alive
    EXPECT_EQ(a.size(), 2u);
}

TEST_F(KeyProviderRegistryTest, DelegatesRegisterAndUnregisterTheirProviders)
{
    EXPECT_EQ(registered(), nullptr);
    // An empty provider pointer is refused with status 3001 and does not clear an existing
    // registration.
    EXPECT_EQ(thrownStatus([] { KeyProviderRegistry::add(KeyProviderPtr()); }), 3001u);

    // The delegates live on the heap so that the test decides when each one ends; the order of the
    // two deletes is what is being tested.
    auto* first = new MrSIDSimplePasswordDelegate("first");
    first->registerProvider();
    KeyProvider* const firstProvider = registered();
    ASSERT_NE(firstProvider, nullptr);
    EXPECT_EQ(firstProvider->getKey(KeyProvider::LOCK_DIR_UNLOCK), KeyProvider::transform("first", KeyProvider::LOCK_TYPE_PASSWORD));
    // Twice is harmless: one owner, still this provider.
    first->registerProvider();
    EXPECT_EQ(registered(), firstProvider);

    // A second delegate replaces the first; the first's end leaves the second registered.
    auto* second = new MrSIDSimplePasswordDelegate("second");
    second->registerProvider();
    EXPECT_NE(registered(), firstProvider);
    // A delegate's destructor takes out its own provider only. If it cleared the slot by lock
    // type, the second delegate's registration would be lost here.
    delete first;
    ASSERT_NE(registered(), nullptr);
    EXPECT_EQ(registered()->getKey(KeyProvider::LOCK_DIR_UNLOCK), KeyProvider::transform("second", KeyProvider::LOCK_TYPE_PASSWORD));

    // A caller that still holds the provider when its delegate goes gets no password, and
    // reaches no freed delegate.
    KeyProviderPtr held = KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD);
    delete second;
    EXPECT_EQ(registered(), nullptr);
    EXPECT_EQ(thrownStatus([&] { held[0].getKey(KeyProvider::LOCK_DIR_UNLOCK); }), 4005u);
    held[0].notifyKeyIncorrect();
}

TEST_F(KeyProviderRegistryTest, ReplacedProvidersAreReleasedAndRemovedByAddress)
{
    int deleted = 0;
    KeyProviderRegistry::add(KeyProviderPtr(new TypedProvider(KeyProvider::LOCK_TYPE_PASSWORD, &deleted)));
    KeyProviderRegistry::add(KeyProviderPtr(new TypedProvider(static_cast<KeyProvider::LOCK_TYPE>(2), &deleted)));
    KeyProvider* const two = registered(static_cast<KeyProvider::LOCK_TYPE>(2));
    ASSERT_NE(two, nullptr);
    // Adding a second password provider drops the registry's reference to the first, which was the
    // last one, so the count goes to 1 at once.
    KeyProviderRegistry::add(KeyProviderPtr(new TypedProvider(KeyProvider::LOCK_TYPE_PASSWORD, &deleted)));
    EXPECT_EQ(deleted, 1);
    // One type's provider is untouched by another's.
    EXPECT_EQ(registered(static_cast<KeyProvider::LOCK_TYPE>(2)), two);

    // An address that is not registered, a stale one and null change nothing.
    TypedProvider stranger(KeyProvider::LOCK_TYPE_PASSWORD);
    KeyProviderRegistry::remove(&stranger);
    KeyProviderRegistry::remove(nullptr);
    EXPECT_NE(registered(), nullptr);
    KeyProviderRegistry::remove(two);
    EXPECT_EQ(deleted, 2);
    // The pointer is stale by now, since the count of 2 shows its provider was destroyed. This
    // works because removal compares addresses and never dereferences its argument.
    KeyProviderRegistry::remove(two);
    EXPECT_EQ(registered(static_cast<KeyProvider::LOCK_TYPE>(2)), nullptr);
    KeyProviderRegistry::remove(registered());
    EXPECT_EQ(deleted, 3);
}

TEST_F(KeyProviderRegistryTest, DelegatesHandTheirPasswordToTheProvider)
{
    CountingDelegate delegate("hunter2");
    delegate.registerProvider();
    KeyProvider& provider = *registered();
    EXPECT_EQ(bytesOf(provider.getBinaryKey("scale 1", KeyProvider::LOCK_DIR_UNLOCK)), sha1("hunter2"));
    // The delegate is asked when a key is wanted, not at registration, and once per key.
    EXPECT_EQ(delegate.asked, 1);
    // The delegate's answer to a wrong key is its own; the provider throws nothing.
    provider.notifyKeyIncorrect();
    provider.notifyKeyIncorrect();
    EXPECT_EQ(delegate.incorrect, 2);

    // A delegate that has no password: its status comes out as the exception's.
    CountingDelegate none("", 77);
    none.registerProvider();
    EXPECT_EQ(thrownStatus([] { registered()->getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK); }), 77u);

    // A delegate that fills its whole buffer gets 255 bytes of it.
    CountingDelegate full("");
    // std::string::copy adds no terminator, so the 256-byte buffer holds no zero at all. The
    // provider must stop by itself: it keeps the last byte out and hashes the first 255.
    std::string(256, 'z').copy(full.getPasswordBuffer(), 256);
    full.registerProvider();
    EXPECT_EQ(bytesOf(registered()->getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK)), sha1(std::string(255, 'z')));
}

TEST_F(KeyProviderRegistryTest, SimpleDelegatesRefusePasswordsBeyondTheirBuffer)
{
    struct Case {
        std::string password;
        std::string expected;
    };
    // 255 characters plus the terminator fill the 256-byte buffer exactly. A password of 256 or
    // more is dropped whole rather than cut, because a shortened password would quietly give a
    // wrong key.
    for (Case const& c : {Case{std::string(255, 'a'), std::string(255, 'a')},
                          Case{std::string(256, 'a'), ""},
                          Case{std::string(5000, 'a'), ""},
                          Case{"", ""}}) {
        MrSIDSimplePasswordDelegate delegate(c.password.c_str());
        // A refused password is not reported here: the status is 0 and the buffer is simply empty,
        // which the provider then turns into an empty key instead of the 20 bytes of a SHA-1
        // digest.
        EXPECT_EQ(delegate.getPassword(), 0u);
        EXPECT_EQ(delegate.reportIncorrectPassword(), 1);
        EXPECT_EQ(std::string(delegate.getPasswordBuffer()), c.expected) << c.password.size();
        delegate.registerProvider();
        EXPECT_EQ(registered()->getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK).size(),
                  c.expected.empty() ? 0u : 20u);
    }
    // Null is taken as no password; the buffer keeps its full size and holds an empty string.
    MrSIDSimplePasswordDelegate none(nullptr);
    EXPECT_EQ(std::string(none.getPasswordBuffer()), "");
    EXPECT_EQ(none.getPasswordBufferLength(), 256u);
}

TEST_F(KeyProviderRegistryTest, ReadersRegisterTheirPasswordsAndDelegates)
{
    auto const keyOf = [] { return bytesOf(registered()->getBinaryKey("x", KeyProvider::LOCK_DIR_UNLOCK)); };
    // The stream is declared before the reader and so outlives it. The reader is never
    // initialized, as registering passwords does not need an opened image.
    auto stream = memoryStream(Bytes{'m', 's', 'i', 'd', 3, 0, 26, 't'});
    {
        MrSIDImageReader reader(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        reader.setPassword("first");
        EXPECT_EQ(keyOf(), sha1("first"));
        // Kept for comparing addresses only; the next setPassword ends this delegate, and the
        // pointer must not be followed after that.
        MrSIDPasswordDelegate* const first = reader.getPasswordDelegate();
        // A second password replaces the first, whose delegate goes.
        reader.setPassword("second");
        EXPECT_NE(reader.getPasswordDelegate(), first);
        EXPECT_EQ(keyOf(), sha1("second"));

        // A caller's delegate takes over; the reader's own stays until the reader goes.
        CountingDelegate mine("mine");
        reader.setPasswordDelegate(&mine);
        EXPECT_EQ(reader.getPasswordDelegate(), &mine);
        EXPECT_EQ(keyOf(), sha1("mine"));
        // Passing null does not unregister anything: keys still come from the caller's delegate.
        reader.setPasswordDelegate(nullptr);
        EXPECT_EQ(keyOf(), sha1("mine"));
        // The caller's delegate is declared after the reader and is destroyed before it. Setting a
        // password now puts a delegate owned by the reader back in the registry, so the final
        // check is about the reader's own cleanup.
        reader.setPassword("third");
    }
    // The reader's delegate left with the reader.
    EXPECT_EQ(registered(), nullptr);
}

} // namespace KeyProvider_test
