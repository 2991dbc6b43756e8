// The application's source of passwords for locked MrSID images, and the key provider it serves.
#ifndef DORORODIRE_MRSIDPASSWORDDELEGATE_H
#define DORORODIRE_MRSIDPASSWORDDELEGATE_H

#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lt_status.h"

#include <string>

namespace DororoDire {

class MrSIDPasswordDelegate;

// The password provider of one delegate. The delegate and the registry share it; when the
// delegate goes, the provider forgets it and gives no password from then on.
class EncryptImp : public KeyProviderPwd {
public:
    enum : unsigned { BufferLength = 256 };

    explicit EncryptImp(MrSIDPasswordDelegate* delegate);

    // Has the delegate fill its buffer and copies it; the delegate's non-zero status is returned.
    LT_STATUS getPasswordText();

    // The delegate's password; a delegate that gives none throws LTUtilException with its status.
    std::string getTheBinaryKey(std::string const& name, LOCK_DIR dir) override;
    std::string getTheKey(LOCK_DIR dir) override;
    // Tells the delegate; throws nothing.
    void notifyKeyIncorrect() override;

    void forgetDelegate() { mDelegate = nullptr; }

private:
    char mBuffer[BufferLength];
    MrSIDPasswordDelegate* mDelegate;
};

// Fills its password buffer when asked. registerProvider makes it the process's password
// provider until another delegate registers or this one is destroyed.
class MrSIDPasswordDelegate {
public:
    enum : unsigned { BufferLength = EncryptImp::BufferLength };

    MrSIDPasswordDelegate();
    MrSIDPasswordDelegate(MrSIDPasswordDelegate const&) = delete;
    MrSIDPasswordDelegate& operator=(MrSIDPasswordDelegate const&) = delete;
    virtual ~MrSIDPasswordDelegate();

    // Told that the password did not unlock the image; the result is not used.
    virtual int reportIncorrectPassword() = 0;
    // Fills the buffer with a zero-terminated password; non-zero when there is none.
    virtual LT_STATUS getPassword() = 0;

    char* getPasswordBuffer() { return mBuffer; }
    unsigned getPasswordBufferLength() const { return BufferLength; }
    // Registering again changes nothing.
    void registerProvider();

private:
    char mBuffer[BufferLength];
    EncryptImp* mImp;
    KeyProviderPtr mProvider;
};

// A fixed password. One of more than 255 bytes does not fit the buffer and is refused: the
// delegate then holds the empty password, which unlocks nothing.
class MrSIDSimplePasswordDelegate : public MrSIDPasswordDelegate {
public:
    explicit MrSIDSimplePasswordDelegate(char const* password);

    int reportIncorrectPassword() override { return 1; }
    LT_STATUS getPassword() override { return LT_STS_Success; }
};

} // namespace DororoDire

#endif
