// Key providers of the password lock.
#include "mrsid/lt_keyProvider.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/lt_securityException.h"

#include <cstring>
#include <istream>
#include <ostream>

namespace DororoDire {

namespace {

// Appended to every password before it is hashed, so that key texts differ from plain SHA-1.
char const kPasswordPadding[] = "W9JKL.Q41-TRNV-7 BXPE 82M5D Z3YOWA;,k 61rm p'e2f mvn3x ghq47cze 5wrtlopqaxs";
// The terminator is left out of the count and of the hash. A change to the padding's text or
// length would change the key text of every password.
static_assert(sizeof kPasswordPadding - 1 == 75, "the padding is 75 characters");

EncryptSupportSizeAwareBuffer<unsigned char> bufferOf(void const* bytes, std::size_t length)
{
    EncryptSupportSizeAwareBuffer<unsigned char> buffer;
    // allocate takes an unsigned count, so a greater length would be cut by the cast below.
    if (length > 0xFFFFFFFFu)
        throw LTUtilException(LT_STS_OutOfMemory);
    unsigned char* const data = buffer.allocate(static_cast<unsigned>(length));
    if (data == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    // A zero length may come with null bytes, which memcpy must not be given. The buffer then
    // holds an empty array and has size 0.
    if (length > 0)
        std::memcpy(data, bytes, length);
    return buffer;
}

} // namespace

KeyProvider::~KeyProvider() = default;

// Ignores the name and gives the characters of getKey. A KeyProviderGeneric of password type thus
// yields the 40 hexadecimal digits as bytes, whereas KeyProviderPwd overrides this to yield the 20
// digest bytes.
EncryptSupportSizeAwareBuffer<unsigned char> KeyProvider::getBinaryKey(std::string const&, LOCK_DIR dir)
{
    std::string const key = getKey(dir);
    return bufferOf(key.data(), key.size());
}

std::string KeyProvider::getFailMsg() const
{
    switch (getLockType()) {
    case LOCK_TYPE_PASSWORD:
        return "LT_MSG_StatusSecExceptKeyProviderPasswordFail";
    case LOCK_TYPE_UNSET:
        return "LT_MSG_StatusSecExceptTYPE_ERROR";
    default:
        return "LT_MSG_StatusSecExceptUNLOCK_WRONG_KEY";
    }
}

void KeyProvider::notifyKeyIncorrect()
{
    throw SecurityException(*this);
}

std::string KeyProvider::transform(std::string const& text, LOCK_TYPE type)
{
    if (type != LOCK_TYPE_PASSWORD)
        return text;
    std::string padded = text;
    padded.append(kPasswordPadding, sizeof kPasswordPadding - 1);
    unsigned char digest[20];
    Encryption::sha(padded.data(), padded.size(), digest);
    static char const digits[] = "0123456789ABCDEF";
    std::string hex(2 * sizeof digest, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // The high four bits come first, so a digest byte of 0x3F becomes "3F".
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xF];
    }
    return hex;
}

std::string KeyProviderPwd::getKey(LOCK_DIR dir)
{
    std::string const password = getTheKey(dir);
    // An empty password stays empty instead of becoming the digest of the padding alone, so
    // callers can still recognise it.
    return password.empty() ? password : transform(password, getLockType());
}

EncryptSupportSizeAwareBuffer<unsigned char> KeyProviderPwd::getBinaryKey(std::string const& name, LOCK_DIR dir)
{
    std::string const password = getTheBinaryKey(name, dir);
    if (password.empty())
        return bufferOf(nullptr, 0);
    unsigned char digest[20];
    // The password is hashed without the padding here, so this key is not the binary form of the
    // text that getKey returns.
    Encryption::sha(password.data(), password.size(), digest);
    return bufferOf(digest, sizeof digest);
}

// By default the name makes no difference; KeyProviderPwdIStream overrides this to show it in the
// prompt.
std::string KeyProviderPwd::getTheBinaryKey(std::string const&, LOCK_DIR dir)
{
    return getTheKey(dir);
}

KeyProviderPwdIStream::KeyProviderPwdIStream(std::istream* in, std::ostream* out)
    : mIn(in), mOut(out)
{
}

std::string KeyProviderPwdIStream::getTheKey(LOCK_DIR dir)
{
    return getTheBinaryKey("This MrSID image", dir);
}

std::string KeyProviderPwdIStream::getTheBinaryKey(std::string const& name, LOCK_DIR dir)
{
    // The constructor accepts null streams; they are noticed only when a password is asked for.
    if (mOut == nullptr || mIn == nullptr)
        throw LTUtilException(LT_STS_SecPromptFailed);
    if (dir == LOCK_DIR_LOCK || dir == LOCK_DIR_UNLOCK)
        *mOut << '\n' << "Enter password for " << name << ' ';
    else
        *mOut << "Internal Error";
    // Flushing before the read makes the prompt visible while the user types, and brings output
    // errors to light for the check that follows.
    mOut->flush();
    if (mOut->fail())
        throw LTUtilException(LT_STS_SecPromptFailed);
    char line[100];
    // A line of 100 or more characters fills the buffer before its newline and sets the fail
    // state, so it is refused and not shortened. That state stays set, so later prompts throw as
    // well until the stream's owner clears it.
    mIn->getline(line, sizeof line);
    // End of input counts too: a password that is not ended by a newline is not taken.
    if (!mIn->good())
        throw LTUtilException(LT_STS_SecPromptFailed);
    return line;
}

void KeyProviderPwdIStream::notifyKeyIncorrect()
{
    if (mOut == nullptr)
        return;
    *mOut << "Incorrect password" << '\n';
    mOut->flush();
}

KeyProviderGeneric::KeyProviderGeneric()
    : mLockType(LOCK_TYPE_UNSET), mFailMsg("key is valid but doesn't match image's lock")
{
}

// Delegates first so that the default failure message is in place, then replaces the unset type.
KeyProviderGeneric::KeyProviderGeneric(char const* key, LOCK_TYPE type)
    : KeyProviderGeneric()
{
    setKey(key);
    mLockType = type;
}

void KeyProviderGeneric::setKey(char const* key)
{
    mKey = key == nullptr ? "" : key;
}

void KeyProviderGeneric::setFailMsg(char const* message)
{
    mFailMsg = message == nullptr ? "" : message;
}

std::string KeyProviderGeneric::getKey(LOCK_DIR)
{
    // The type is applied at each request, so setLockType also affects a key that was set earlier.
    // An empty key is returned without hashing.
    return mKey.empty() ? mKey : transform(mKey, mLockType);
}

KeyProviderPwdBuf::KeyProviderPwdBuf(char const* password)
{
    setPwd(password);
}

void KeyProviderPwdBuf::setPwd(char const* password)
{
    mPassword = password == nullptr ? "" : password;
}

// Returned as set, for either direction; the base class does the hashing.
std::string KeyProviderPwdBuf::getTheKey(LOCK_DIR)
{
    return mPassword;
}

} // namespace DororoDire
