// The content cipher: Blowfish CFB-64 against the published vector and pycryptodome's outputs
// (pinned from tests/mrsid/lock_vectors.py), SHA-1 against FIPS 180-1, and the key rules.

#include "LockTestSupport.h"

#include "mrsid/lt_blowfish.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_securityException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Encryption_test {

using namespace DororoDire;

namespace {

using namespace LockTest;

// Checks the digest, the cipher and the key handling by comparing their output with fixed hex
// strings and by decrypting what was encrypted. Inputs come from small formulas over index and
// length, so long buffers need not be stored; a change to a formula invalidates the pinned
// results. Blowfish is driven directly with a schedule and a start vector, while Encryption wraps
// it: a key is set first, then buffers are transformed in place. The refusal tests rely on an
// Encryption object keeping its state between calls.
std::string shaHex(void const* data, unsigned long length) { return toHex(sha1(data, length)); }

// The oracle script's inputs.
Bytes oracleKey(size_t length)
{
    // The length enters the formula, so keys of different lengths differ from their first byte on
    // and are not prefixes of one another. Values wrap modulo 256: length 4 gives 47, 76, 105,
    // 134.
    Bytes key(length);
    for (size_t j = 0; j < length; ++j)
        key[j] = static_cast<unsigned char>(j * 29 + length * 11 + 3);
    return key;
}

Bytes oraclePlain(size_t length)
{
    // Length 0 gives an empty buffer and length 1 the single byte 12. The length shifts all
    // values, so two buffers of different length do not simply share a beginning.
    Bytes plain(length);
    for (size_t i = 0; i < length; ++i)
        plain[i] = static_cast<unsigned char>(i * 131 + length * 7 + 5);
    return plain;
}

} // namespace

TEST(Encryption, ShaGivesTheFips180Digests)
{
    std::string const abc = "abc";
    // These 56 bytes fit one 64-byte block, but the padding byte and the 8-byte length no longer
    // do, so a second block is needed.
    std::string const twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // A million bytes send the digest through many blocks and a bit count far above 16 bits.
    std::string const million(1000000, 'a');
    EXPECT_EQ(shaHex(abc.data(), abc.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(shaHex(twoBlocks.data(), twoBlocks.size()), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(shaHex(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // A null pointer is accepted when the length is 0 and gives the digest of the empty message.
    EXPECT_EQ(shaHex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Encryption, Cfb64GivesThePublishedVector)
{
    // Eric Young's Blowfish chaining-mode vector: the 29 bytes include the terminating zero.
    Bytes const key = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    Bytes const vector = fromHex("FEDCBA9876543210");
    std::string const text = "7654321 Now is the time for ";
    // The end pointer goes one past the text to take in its zero: 28 characters + 1 = 29 bytes,
    // three full 8-byte blocks and 5 bytes more.
    Bytes const plain(text.c_str(), text.c_str() + text.size() + 1);
    // The schedule is released by hand at the end. The only assertion that can leave the test
    // early is the null check, when there is nothing to release.
    BlowfishSchedule* schedule = Blowfish::newSchedule();
    ASSERT_NE(schedule, nullptr);
    Blowfish::setKey(*schedule, key.data(), key.size());
    Bytes out(plain.size());
    // The last argument chooses the direction, true for encryption. The output is as long as the
    // input, with no padding, even though 29 is not a multiple of 8.
    Blowfish::cfb64(*schedule, vector.data(), plain.data(), out.data(), plain.size(), true);
    EXPECT_EQ(toHex(out), "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3");
    Bytes back(out.size());
    Blowfish::cfb64(*schedule, vector.data(), out.data(), back.data(), out.size(), false);
    EXPECT_EQ(back, plain);
    // In place gives the same stream.
    Bytes inPlace = plain;
    Blowfish::cfb64(*schedule, vector.data(), inPlace.data(), inPlace.data(), inPlace.size(), true);
    EXPECT_EQ(inPlace, out);
    // The caller's vector must come back unchanged; the three calls above all start from it and
    // would otherwise not agree.
    EXPECT_EQ(toHex(vector), "fedcba9876543210");
    Blowfish::deleteSchedule(schedule);
}

TEST(Encryption, SeedIsTheFixedVector)
{
    // The vector is 8 bytes, one Blowfish block. The pinned ciphertexts of the Encryption class
    // depend on it, so another value would break them and make existing data undecipherable.
    EXPECT_EQ(toHex(SEED, sizeof SEED), "b72e914ac50d6f38");
}

TEST(Encryption, WholeBuffersMatchPycryptodome)
{
    struct Case {
        size_t keyLength;
        size_t length;
        char const* cipherHex;
    };
    // The lengths fall around the 8-byte block: below it (1 and 7), exactly one block (8), two
    // blocks and a byte (17), and eight whole blocks (64).
    Case const cases[] = {
        {4, 1, "e4"},
        {8, 7, "7baa05a27a1521"},
        {16, 8, "aa8a831b0b45c358"},
        {40, 17, "d8651625f5b6fbeb65b10c3626f953d690"},
        {56, 64, "69c26e12d8d10318b01c18bb394008986b58a53e229dd48fb230ac41f064d833cd27c028c3a7d4e2966c9832ea78b5d5a5b8f971609af4e31102279477fe8cb3"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.keyLength);
        Encryption cipher;
        Bytes const key = oracleKey(c.keyLength);
        cipher.setKey(key.data(), key.size());
        Bytes buffer = oraclePlain(c.length);
        EXPECT_EQ(cipher.encrypt(buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(toHex(buffer), c.cipherHex);
        // Decryption follows on the same object without setting the key again. It gives the plain
        // bytes back only because each call starts anew from the fixed vector and does not
        // continue the previous stream.
        EXPECT_EQ(cipher.decrypt(buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(buffer, oraclePlain(c.length));
    }
}

TEST(Encryption, EveryKeyAndLengthMatchesPycryptodome)
{
    // Per key length, SHA-1 over the ciphertexts of every length 0 .. 1000: each encrypt call is
    // one stream from the fixed vector, whatever the length.
    struct Case {
        size_t keyLength;
        char const* digestHex;
    };
    // One row for each key length from 4 to 56 bytes, 53 in all.
    Case const cases[] = {
        {4, "a2b08f8379848796930b6beb98f2f357e334ac06"},
        {5, "825b45ae028c9ff218402c88efef3e01a4596f9a"},
        {6, "6444b87a3b68d5d422e7a9ee30ef2e330ab9eb5f"},
        {7, "9ac7512588b5de5a8f296f662d5d46a574a77a11"},
        {8, "552ae3d3035958e0abb8d17be5723d262147fa99"},
        {9, "d974bc7dae82e5df98cf5ac047f5a9ce124623e4"},
        {10, "795f60b6a7868a591fdcf8e1498182d2d370ce7f"},
        {11, "199eb26d119e32ac907957c577960740d676145e"},
        {12, "821b8c34b4be4b0b88e4ec7f61bd81549cdb02cf"},
        {13, "42226cf2e95d9b66a36c233ce3b8723eed2d2d6c"},
        {14, "c0f6c9af1e41f30174e3bd9bc352e78392ab53eb"},
        {15, "72ad0f54da0635eb32e69ef804cb9c6fea32796f"},
        {16, "fae9e61bc3c3e87b99e95875ab230f5801e33190"},
        {17, "9af6c0f330ae8934f059e0a87ed5443c5f76b5a4"},
        {18, "52bd2795fc7ef73a432960c8b5a35650ee81ce83"},
        {19, "967826efcc16d777d1e60bab071363ea4018b646"},
        {20, "48b80293daf20d1d67a125e3ff92f5c58660edef"},
        {21, "53affb3fc8fe248555a1facbea5f1087b4853d3f"},
        {22, "63183e29629d9ebd403cac9a12887fdc5f9281d8"},
        {23, "e7e4369de45f83d7d9eca6a87e3096a85dd80013"},
        {24, "dd0ea6cd1c60fa765d3ba986c0c2191152616d66"},
        {25, "190976ab6e8c77299d01e77c216d6b193cad899f"},
        {26, "7eaa5efe3f40cece07d4de4c121006e835ab7ec4"},
        {27, "7fda10fd4f1cacb4b436265784e951276a398633"},
        {28, "aa11aaf3442ac319935c252639dc69d9245b55da"},
        {29, "49dc86dd4d4a0fa7b43c27ed2ab033a556ca8feb"},
        {30, "dcb0e8dc275f8a74fe99fa40aed9c19d73c0633d"},
        {31, "27da190dc2771aa11ba252db211407272918afb4"},
        {32, "318b3dd3f46bb76e447d4a1002c154a0d09bc92f"},
        {33, "5911bbf309a7f7f3dc8b1e0e52b225ddfaac6ba8"},
        {34, "6dd7377f5fd810f6309c48e10869977e2ef46d57"},
        {35, "88dffbbbc905c194d956c42fdd01f1cbab2803a8"},
        {36, "640b91ded0aa5394a7c079adf51384547d4c334a"},
        {37, "295d5e69e4c545fd3fce3afe0a7b6d274be9e69b"},
        {38, "067397b36178d6c9bb3ec7ba2dd2f753e4eda46f"},
        {39, "24a8dd5ea40a720aeb4303acf98525ffc965100e"},
        {40, "e3bb0d1c1bb112cc15993a1821fc5cb6f0c8cf78"},
        {41, "9c014acb6f9a3e18f305653dabc53320d8e445d3"},
        {42, "bb11c0c59832dc58ffb5df0e41eba3b2c4d8a4ae"},
        {43, "fe43ba742f85ffc4e6a392bc868db2d6f75afb58"},
        {44, "98ad84d0a1fbab0c7b6c164bc7bae57842fe1ff3"},
        {45, "b739fbb3c00656b1c07755eed1fc92d0199a7fa2"},
        {46, "ccd2586e15aa0c471ac991c9adce7e524608ae4b"},
        {47, "f8837d844d34de80fab4bd13c23311ffa1767bd5"},
        {48, "1f4e056bed3956698d61bc83da2107959e8e00f2"},
        {49, "41bc6754966255e3a01e6eaf2abc203a9073ab70"},
        {50, "03d13eb37e1fc22ce11f91a5d92d11ae91a0fee2"},
        {51, "48606e8e3d458ebde474297f96e90f6289fef738"},
        {52, "6da321e3cabfb9dfb79290161581ee88510dbd9c"},
        {53, "70e7c9e57de189ccdb950fe7096bc6db877ef7fe"},
        {54, "cbca1969424c81bff5d59facf3dc6ebd141cbda4"},
        {55, "f9a979ff628b6b59fca7d7df91a487d08357dca1"},
        {56, "a521b14a147605c13f2073e548fcbdbcf07a6233"},
    };
    // The plain texts for all lengths are joined once, 0 + 1 + ... + 1000 = 500,500 bytes, and
    // reused for every key.
    Bytes plains;
    for (size_t n = 0; n <= 1000; ++n) {
        Bytes const plain = oraclePlain(n);
        plains.insert(plains.end(), plain.begin(), plain.end());
    }
    Bytes all(plains.size());
    for (Case const& c : cases) {
        Encryption cipher;
        Bytes const key = oracleKey(c.keyLength);
        cipher.setKey(key.data(), key.size());
        // Encryption overwrites its input, so each key needs a fresh copy of the plain bytes.
        all = plains;
        // The offset must grow by the current n before n itself does: lengths 1, 2 and 3 start at
        // 0, 1 and 3. Swapping the two steps would shift the pieces. Length 0 is passed too and
        // must change nothing.
        for (size_t n = 0, at = 0; n <= 1000; at += n, ++n)
            cipher.encrypt(all.data() + at, n);
        EXPECT_EQ(shaHex(all.data(), all.size()), c.digestHex) << "key length " << c.keyLength;
    }
}

TEST(Encryption, LongKeysRoundTripAndUseEveryByte)
{
    // Beyond pycryptodome's 56 bytes: each key differs from the previous one only in its last
    // byte, so a schedule that ignored it would repeat the previous ciphertext.
    Bytes const plain = oraclePlain(333);
    // Empty at first, so the comparison with the previous ciphertext says something only from the
    // second length on.
    Bytes previous;
    for (size_t length = 56; length <= Encryption::MAX_KEY_LENGTH; ++length) {
        SCOPED_TRACE(length);
        // The key is built at full length and then cut, which gives all lengths the same
        // beginning. Calling oracleKey(length) would change every byte, because the length is part
        // of its formula, and the test would no longer isolate the last byte.
        Bytes key = oracleKey(Encryption::MAX_KEY_LENGTH);
        key.resize(length);
        Encryption cipher;
        cipher.setKey(key.data(), key.size());
        Bytes buffer = plain;
        cipher.encrypt(buffer.data(), buffer.size());
        EXPECT_NE(buffer, plain);
        EXPECT_NE(buffer, previous);
        previous = buffer;
        cipher.decrypt(buffer.data(), buffer.size());
        EXPECT_EQ(buffer, plain);
    }
}

TEST(Encryption, CheckKeyByLength)
{
    // The bytes are all zero and still count as a usable key, so the answer depends on the length
    // and not on the content.
    unsigned char const key[80] = {};
    struct Case {
        unsigned long length;
        int expected;
    };
    // The answer is 0 for no key, 2 for a usable length of 1 to 72 and 1 for a longer one. The
    // largest unsigned long far exceeds the 80-byte array, so the check must not read the key up
    // to the stated length.
    for (Case c : {Case{0, 0}, Case{1, 2}, Case{40, 2}, Case{72, 2}, Case{73, 1}, Case{80, 1}, Case{~0ul, 1}}) {
        EXPECT_EQ(Encryption::checkKey(key, c.length), c.expected) << c.length;
    }
    EXPECT_EQ(Encryption::checkKey(""), 0);
    EXPECT_EQ(Encryption::checkKey(static_cast<char const*>(nullptr)), 0);
    EXPECT_EQ(Encryption::checkKey("B9C99B8056670381663DFAD38C63CFFA2317AC56"), 2);
    EXPECT_EQ(Encryption::checkKey(std::string(73, 'k').c_str()), 1);
}

TEST(Encryption, UnusableKeysThrow4009AndKeepThePreviousKey)
{
    Encryption cipher;
    Bytes const plain = oraclePlain(50);
    // Becomes the ciphertext under the first key, against which the object is measured again after
    // the refusals.
    Bytes expected = plain;
    cipher.setKey("first key");
    cipher.encrypt(expected.data(), expected.size());

    // One byte over the longest usable key.
    Bytes const tooLong(73, 0x5a);
    EXPECT_EQ(thrownStatus([&] { cipher.setKey(tooLong.data(), tooLong.size()); }), 4009u);
    // The pointer is valid here and only the length is 0; further down a null pointer comes with a
    // length of 8. Either one alone is enough for refusal.
    EXPECT_EQ(thrownStatus([&] { cipher.setKey(tooLong.data(), 0); }), 4009u);
    EXPECT_EQ(thrownStatus([&] { cipher.setKey(""); }), 4009u);
    EXPECT_EQ(thrownStatus([&] { cipher.setKey(nullptr, 8); }), 4009u);
    // The library's own kind, for callers that catch the lock's exceptions apart.
    EXPECT_THROW(cipher.setKey(tooLong.data(), tooLong.size()), SecurityException);

    // After five refused keys the first one must still be in force. A setKey that changed the
    // schedule before checking its arguments would give another ciphertext here.
    ASSERT_TRUE(cipher.isKeySet());
    Bytes buffer = plain;
    cipher.encrypt(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, expected);
}

TEST(Encryption, WithoutAKeyBuffersStayAsTheyAre)
{
    Encryption cipher;
    Bytes const plain = oraclePlain(41);
    Bytes buffer = plain;
    EXPECT_FALSE(cipher.isKeySet());
    // Without a key both directions report success, so a caller cannot learn from the status
    // whether anything was transformed; isKeySet tells it.
    EXPECT_EQ(cipher.decrypt(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(cipher.encrypt(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(buffer, plain);

    cipher.setKey("key");
    // Resetting returns the object to the state it had before any key, in which encrypt passes the
    // bytes through.
    cipher.resetKey();
    EXPECT_FALSE(cipher.isKeySet());
    EXPECT_EQ(cipher.encrypt(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(buffer, plain);
}

TEST(Encryption, RandomKeysAreFullLengthAndRoundTrip)
{
    Encryption cipher;
    cipher.setRandomKey();
    ASSERT_TRUE(cipher.isKeySet());
    Bytes const plain = oraclePlain(100);
    Bytes buffer = plain;
    cipher.encrypt(buffer.data(), buffer.size());
    EXPECT_NE(buffer, plain);
    // The key is not known outside the object, so the same object has to undo its own work.
    cipher.decrypt(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);
}

} // namespace Encryption_test
