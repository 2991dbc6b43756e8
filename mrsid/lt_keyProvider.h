// Key providers of the password lock: they turn what a user types into the keys of locked images.
#ifndef DORORODIRE_LT_KEYPROVIDER_H
#define DORORODIRE_LT_KEYPROVIDER_H

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilSmartPointer.h"

#include <iosfwd>
#include <new>
#include <string>

namespace DororoDire {

class MrSIDPasswordDelegate;

// A byte array whose copies share the bytes.
template <typename T>
class EncryptSupportSharedBuffer {
public:
    EncryptSupportSharedBuffer() = default;
    EncryptSupportSharedBuffer(EncryptSupportSharedBuffer const&) = default;
    EncryptSupportSharedBuffer& operator=(EncryptSupportSharedBuffer const&) = default;
    virtual ~EncryptSupportSharedBuffer() = default;

    // Replaces the array with a new one of n elements; null, with the array unchanged, when that
    // cannot be allocated.
    virtual T* allocate(unsigned n)
    {
        T* const array = new (std::nothrow) T[n]();
        if (array == nullptr)
            return nullptr;
        try {
            mArray = array; // the smart pointer deletes the array when it cannot count it
        } catch (LTUtilException const&) {
            return nullptr;
        }
        mData = array;
        return array;
    }

    T* get() const { return mData; }
    bool isNull() const { return mData == nullptr; }

private:
    LTUtilSmartPointer<T, true> mArray;
    T* mData = nullptr;
};

// A shared byte array that knows its length.
template <typename T>
class EncryptSupportSizeAwareBuffer : public EncryptSupportSharedBuffer<T> {
public:
    T* allocate(unsigned n) override
    {
        T* const array = EncryptSupportSharedBuffer<T>::allocate(n);
        if (array != nullptr)
            mSize = n;
        return array;
    }

    unsigned size() const { return mSize; }

private:
    unsigned mSize = 0;
};

// What a lock asks for the key of one of its parts. Providers throw LTUtilException (or
// SecurityException) where they cannot answer; the lock code turns that into its own status.
class KeyProvider {
public:
    enum LOCK_TYPE : unsigned int {
        LOCK_TYPE_UNSET = 0,
        LOCK_TYPE_PASSWORD = 1,
        // Stored where a key needs no provider.
        LOCK_TYPE_NO_PROVIDER = 5,
    };
    enum LOCK_DIR : unsigned int {
        LOCK_DIR_LOCK = 1,
        LOCK_DIR_UNLOCK = 2,
    };

    KeyProvider() = default;
    KeyProvider(KeyProvider const&) = delete;
    KeyProvider& operator=(KeyProvider const&) = delete;
    virtual ~KeyProvider();

    virtual std::string getKey(LOCK_DIR dir) = 0;
    // The key text's bytes; throws LTUtilException with 8 when they cannot be held.
    virtual EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(std::string const& name, LOCK_DIR dir);
    virtual LOCK_TYPE getLockType() const = 0;
    virtual std::string getFailMsg() const;
    // Throws SecurityException with 4012.
    virtual void notifyKeyIncorrect();

    // A password (type 1) with the fixed padding appended, as the 40 upper-case hexadecimal
    // digits of its SHA-1 digest. Any other type's text is returned as it is.
    static std::string transform(std::string const& text, LOCK_TYPE type);
};

// A provider of passwords: key texts are transformed passwords, binary keys their SHA-1.
class KeyProviderPwd : public KeyProvider {
public:
    std::string getKey(LOCK_DIR dir) override;
    EncryptSupportSizeAwareBuffer<unsigned char> getBinaryKey(std::string const& name, LOCK_DIR dir) override;
    LOCK_TYPE getLockType() const override { return LOCK_TYPE_PASSWORD; }

    // The password as typed.
    virtual std::string getTheKey(LOCK_DIR dir) = 0;
    virtual std::string getTheBinaryKey(std::string const& name, LOCK_DIR dir);
};

// Asks on text streams, which it does not own. A prompt that cannot be written, or an input that
// gives no whole line of at most 99 characters, throws LTUtilException with 4100.
class KeyProviderPwdIStream : public KeyProviderPwd {
public:
    KeyProviderPwdIStream(std::istream* in, std::ostream* out);

    std::string getTheKey(LOCK_DIR dir) override;
    std::string getTheBinaryKey(std::string const& name, LOCK_DIR dir) override;
    // Writes "Incorrect password"; throws nothing.
    void notifyKeyIncorrect() override;

private:
    std::istream* mIn;
    std::ostream* mOut;
};

// A key text of any lock type, set by the caller.
class KeyProviderGeneric : public KeyProvider {
public:
    KeyProviderGeneric();
    KeyProviderGeneric(char const* key, LOCK_TYPE type);

    // Null stands for the empty text.
    void setKey(char const* key);
    void setLockType(LOCK_TYPE type) { mLockType = type; }
    void setFailMsg(char const* message);

    std::string getKey(LOCK_DIR dir) override;
    LOCK_TYPE getLockType() const override { return mLockType; }
    std::string getFailMsg() const override { return mFailMsg; }

private:
    std::string mKey;
    LOCK_TYPE mLockType;
    std::string mFailMsg;
};

// A password held in the provider.
class KeyProviderPwdBuf : public KeyProviderPwd {
public:
    KeyProviderPwdBuf() = default;
    explicit KeyProviderPwdBuf(char const* password);

    // Null stands for the empty password.
    void setPwd(char const* password);
    std::string getTheKey(LOCK_DIR dir) override;

private:
    std::string mPassword;
};

} // namespace DororoDire

#endif
