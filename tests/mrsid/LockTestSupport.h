// Helpers of the password-lock tests: hexadecimal texts of bytes and the status a call throws.
#ifndef VELL_TESTS_MRSID_LOCKTESTSUPPORT_H
#define VELL_TESTS_MRSID_LOCKTESTSUPPORT_H

#include "MG3TestStreams.h"

#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace LockTest {

using Bytes = std::vector<unsigned char>;
using MrSidTest::BytesDelegate;
using MrSidTest::memoryStream;
using MrSidTest::streamContents;

inline Bytes fromHex(std::string const& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(unsigned char const* bytes, size_t size)
{
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

inline Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string toHex(Bytes const& bytes) { return toHex(bytes.data(), bytes.size()); }

inline Bytes sha1(void const* data, unsigned long length)
{
    Bytes digest(20);
    DororoDire::Encryption::sha(data, length, digest.data());
    return digest;
}

inline Bytes sha1(std::string const& text) { return sha1(text.data(), text.size()); }

// The status of the LTUtilException (or subclass) the call throws; 0 when it throws none.
template <typename F>
DororoDire::LT_STATUS thrownStatus(F&& f)
{
    try {
        f();
    } catch (DororoDire::LTUtilException const& e) {
        return e.getStatus();
    }
    return 0;
}

// A provider that answers with the binary keys it is given, one per question (the last one
// again when they run out), or throws; it counts questions and rejections and keeps the names it
// was asked with.
class ScriptedKeyProvider : public DororoDire::KeyProvider {
public:
    explicit ScriptedKeyProvider(std::deque<Bytes> answers, LOCK_TYPE type = LOCK_TYPE_PASSWORD)
        : mAnswers(std::move(answers)), mType(type)
    {
    }

    std::string getKey(LOCK_DIR) override { return {}; }
    DororoDire::EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(std::string const& name, LOCK_DIR dir) override
    {
        ++asked;
        names.push_back(name);
        directions.push_back(dir);
        if (throwStatus != 0)
            throw DororoDire::LTUtilException(throwStatus);
        Bytes const answer = mAnswers.empty() ? Bytes() : mAnswers.front();
        if (mAnswers.size() > 1)
            mAnswers.pop_front();
        DororoDire::EncryptSupportSizeAwareBuffer<unsigned char> buffer;
        unsigned char* bytes = buffer.allocate(static_cast<unsigned>(answer.size()));
        std::copy(answer.begin(), answer.end(), bytes);
        return buffer;
    }
    LOCK_TYPE getLockType() const override { return mType; }
    // Throws, as the base does, when told so: the lock must swallow it.
    void notifyKeyIncorrect() override
    {
        ++incorrect;
        if (throwOnIncorrect)
            KeyProvider::notifyKeyIncorrect();
    }

    int asked = 0;
    int incorrect = 0;
    DororoDire::LT_STATUS throwStatus = 0;
    bool throwOnIncorrect = false;
    std::vector<std::string> names;
    std::vector<LOCK_DIR> directions;

private:
    std::deque<Bytes> mAnswers;
    LOCK_TYPE mType;
};

// A delegate that counts what it is told and answers with a status of the test's choice.
class CountingDelegate : public DororoDire::MrSIDPasswordDelegate {
public:
    explicit CountingDelegate(char const* password, DororoDire::LT_STATUS status = 0)
        : mStatus(status)
    {
        std::string(password).copy(getPasswordBuffer(), getPasswordBufferLength() - 1);
    }
    int reportIncorrectPassword() override { return ++incorrect; }
    DororoDire::LT_STATUS getPassword() override
    {
        ++asked;
        return mStatus;
    }

    int incorrect = 0;
    int asked = 0;

private:
    DororoDire::LT_STATUS mStatus;
};

// Registers a provider for the life of the object and unregisters it afterwards.
class RegisteredProvider {
public:
    explicit RegisteredProvider(DororoDire::KeyProvider* provider)
        : mProvider(provider)
    {
        DororoDire::KeyProviderRegistry::add(DororoDire::KeyProviderPtr(provider));
    }
    ~RegisteredProvider() { DororoDire::KeyProviderRegistry::remove(mProvider); }
    RegisteredProvider(RegisteredProvider const&) = delete;
    RegisteredProvider& operator=(RegisteredProvider const&) = delete;

private:
    DororoDire::KeyProvider* mProvider;
};

} // namespace LockTest

#endif
