// How the band tables of generation-2 MrSID files pass through the content cipher.
#include "mrsid/mg2_cipher.h"

#include "mrsid/lt_utilException.h"

namespace DororoDire {

// Until the content cipher is part of the library, a cipher cannot be honoured.
void mg2Decipher(Encryption const* cipher, unsigned char*, unsigned long length)
{
    if (cipher != nullptr && length > 0)
        throw LTUtilException(LT_STS_Failure);
}

void mg2Encipher(Encryption const* cipher, unsigned char*, unsigned long length)
{
    if (cipher != nullptr && length > 0)
        throw LTUtilException(LT_STS_Failure);
}

} // namespace DororoDire
