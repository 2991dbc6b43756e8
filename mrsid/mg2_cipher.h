// How the band tables of generation-2 MrSID files pass through the content cipher.
#ifndef DORORODIRE_MG2_CIPHER_H
#define DORORODIRE_MG2_CIPHER_H

namespace DororoDire {

class Encryption;

// Each call is one message from the cipher's fixed starting vector; a null cipher, or one
// without a key, leaves the bytes as they are. Allocation failures throw LTUtilException(8).
void mg2Decipher(Encryption const* cipher, unsigned char* data, unsigned long length);
void mg2Encipher(Encryption const* cipher, unsigned char* data, unsigned long length);

} // namespace DororoDire

#endif
