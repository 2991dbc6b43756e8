// The password lock of generation-2 MrSID images: the lock records of the image's metadata, the
// content key derived from them, and the unlocking that precedes decoding.
#ifndef DORORODIRE_MRSIDENCRYPT_H
#define DORORODIRE_MRSIDENCRYPT_H

#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"

#include <string>
#include <vector>

namespace DororoDire {

class Encryption;

// A locked image holds three records: IMAGE::FILE_IS_LOCKED (the lock type, one byte),
// IMAGE::KEY (the stored key, 72 random bytes) and IMAGE::SIGNATURE (the signature text
// enciphered with the content key). The content key is the stored key enciphered with the
// password's key text; the band tables are enciphered with it.
class MrSIDEncrypt {
public:
    // The text whose enciphered form the signature record holds; 32 bytes, no terminator.
    static char const SIGNATURE[33];
    enum : unsigned { SIGNATURE_LENGTH = 32, KEY_LENGTH = 72 };

    MrSIDEncrypt() = delete;

    static bool isLocked(LTIMetadataDatabase const& db);
    // The byte of the lock record; LOCK_TYPE_UNSET when there is none or it is not a byte.
    static KeyProvider::LOCK_TYPE getLockType(LTIMetadataDatabase const& db);
    // Adds the lock record; an existing one stays (the database's 50504).
    static LT_STATUS lock(LTIMetadataDatabase& db, KeyProvider::LOCK_TYPE type);
    // Removes the signature, key and lock records in that order: the status of the last removal.
    static LT_STATUS unlock(LTIMetadataDatabase& db);
    static std::string transform(std::string const& text, KeyProvider::LOCK_TYPE type);

    // A new random key, stored in the key record. An image that has a key record already keeps
    // it and this throws LTUtilException with the database's status, since data enciphered under
    // a key the file does not hold could never be read again.
    static std::vector<unsigned char> insertKey(LTIMetadataDatabase& db);
    // The key record's bytes; empty without one.
    static std::vector<unsigned char> extractKey(LTIMetadataDatabase const& db);
    // The key enciphered with the cipher's current key becomes its key. Throws SecurityException
    // with 4009 for a key of 0 or more than 72 bytes.
    static void setVIDKey(Encryption* cipher, std::vector<unsigned char> const& key);
    // The signature enciphered with the cipher, as the signature record. An existing record stays
    // and this throws LTUtilException with the database's status.
    static void insertSignature(LTIMetadataDatabase& db, Encryption const& cipher);

    // The signature record deciphered with the cipher starts with the signature text. A record
    // of fewer than 32 bytes never matches; an unkeyed cipher compares the bytes as stored.
    static bool keyMatchesLock(LTIMetadataDatabase const& db, Encryption const& cipher);
    // The same over 32 bytes at signature, which are not changed.
    static bool keyMatchesLock(char const* signature, Encryption const& cipher);

    // Keys the cipher with the content key of a locked image, asking the provider registered for
    // its lock type: 0 when the signature matches (at once when it matches as the cipher stands),
    // 4011 without a provider, 4005 for an empty key text, 4009 for one over 72 bytes, 4006 when
    // the key does not match (the provider is told once) or a provider or the cipher throws,
    // 50503 for a missing record and 50604 for one of the wrong shape. A failure leaves the
    // metadata as it was; a later call starts again.
    static LT_STATUS unlockCipher(LTIMetadataDatabase const& db, Encryption& cipher);

    // Locks an image for a password: keys the cipher with the content key and adds the three
    // records; the caller enciphers the band tables with the cipher afterwards. An empty password
    // throws LTUtilException with 4005; otherwise it throws as the steps do.
    static void lockWithPassword(LTIMetadataDatabase& db, Encryption& cipher, char const* password);
};

} // namespace DororoDire

#endif
