// The application's source of passwords for locked MrSID images.
#include "mrsid/MrSIDPasswordDelegate.h"

#include <cstring>

namespace DororoDire {

EncryptImp::EncryptImp(MrSIDPasswordDelegate* delegate)
    : mBuffer(), mDelegate(delegate)
{
}

LT_STATUS EncryptImp::getPasswordText()
{
    if (mDelegate == nullptr)
        return LT_STS_SecNoKey;
    LT_STATUS const status = mDelegate->getPassword();
    if (status != LT_STS_Success)
        return status;
    std::memcpy(mBuffer, mDelegate->getPasswordBuffer(), BufferLength);
    // A delegate may fill every byte; the text ends within the buffer all the same.
    mBuffer[BufferLength - 1] = '\0';
    return LT_STS_Success;
}

std::string EncryptImp::getTheBinaryKey(std::string const&, LOCK_DIR)
{
    LT_STATUS const status = getPasswordText();
    if (status != LT_STS_Success)
        throw LTUtilException(status);
    return mBuffer;
}

std::string EncryptImp::getTheKey(LOCK_DIR dir)
{
    return getTheBinaryKey("This MrSID image", dir);
}

void EncryptImp::notifyKeyIncorrect()
{
    if (mDelegate != nullptr)
        mDelegate->reportIncorrectPassword();
}

MrSIDPasswordDelegate::MrSIDPasswordDelegate()
    : mBuffer(), mImp(new (std::nothrow) EncryptImp(this))
{
    if (mImp == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    mProvider = mImp; // deletes the provider and throws 8 when it cannot be counted
}

MrSIDPasswordDelegate::~MrSIDPasswordDelegate()
{
    KeyProviderRegistry::remove(mImp);
    // A caller of the registry may still hold the provider; it must not reach this delegate.
    mImp->forgetDelegate();
    std::memset(mBuffer, 0, sizeof mBuffer);
}

void MrSIDPasswordDelegate::registerProvider()
{
    KeyProviderRegistry::add(mProvider);
}

MrSIDSimplePasswordDelegate::MrSIDSimplePasswordDelegate(char const* password)
{
    if (password == nullptr)
        return;
    std::size_t const length = strnlen(password, getPasswordBufferLength());
    if (length < getPasswordBufferLength())
        std::memcpy(getPasswordBuffer(), password, length + 1);
}

} // namespace DororoDire
