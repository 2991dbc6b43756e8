// How the band tables of generation-2 MrSID files pass through the content cipher.
#include "mrsid/mg2_cipher.h"

#include "mrsid/lt_encryption.h"

namespace DororoDire {

void mg2Decipher(Encryption const* cipher, unsigned char* data, unsigned long length)
{
    if (cipher != nullptr && length > 0)
        cipher->decrypt(data, length);
}

void mg2Encipher(Encryption const* cipher, unsigned char* data, unsigned long length)
{
    if (cipher != nullptr && length > 0)
        cipher->encrypt(data, length);
}

} // namespace DororoDire
