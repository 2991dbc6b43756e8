// The password lock of generation-2 MrSID images.
#include "mrsid/MrSIDEncrypt.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataRecord.h"

#include <cstring>
#include <new>

namespace DororoDire {

// Manages the three metadata records of a password lock and derives the content key from them.
// Locking turns the password into key text, keys the cipher with it, enciphers a random stored key
// into the content key and stores the signature text enciphered under that. Unlocking takes the
// same path with key text from a registered provider, and accepts the key when the stored
// signature deciphers to the known text. The only state is the caller's database and cipher, so
// order matters: the cipher must hold the key text when setVIDKey runs and the content key when
// insertSignature runs.
char const MrSIDEncrypt::SIGNATURE[33] = "Heronfeld WillowPond, Kip., 5082";

namespace {

// Signed and unsigned bytes are both accepted because the callers read the values through unsigned
// char pointers, where the bits are the same.
bool isByteType(LTIMetadataDataType type)
{
    return type == LTI_METADATA_DATATYPE_UINT8 || type == LTI_METADATA_DATATYPE_SINT8;
}

// The bytes of a vector record of bytes; 50604 for a record of another shape or type.
LT_STATUS byteVector(LTIMetadataDatabase const& db, LTIMetadataTag tag, unsigned char const*& bytes,
                     unsigned int& count)
{
    LTIMetadataRecord const* record = nullptr;
    if (LT_STATUS const status = db.get(tag, record))
        return status;
    // A failed lookup returns before this point and leaves the outputs alone, so callers start
    // them at null and 0.
    count = 0;
    bytes = nullptr;
    if (!isByteType(record->getDataType()))
        return LT_STS_MrSIDBadLockRecord;
    void const* data = record->getVectorData(count);
    if (data == nullptr)
        return LT_STS_MrSIDBadLockRecord;
    bytes = static_cast<unsigned char const*>(data);
    return LT_STS_Success;
}

// Deciphers a copy of the first 32 bytes: in cipher-feedback mode they depend on nothing after them.
bool signatureMatches(unsigned char const* bytes, unsigned long count, Encryption const& cipher)
{
    // The length is checked before the copy because memcpy takes 32 bytes whatever the record
    // holds. A longer record is accepted and judged by its first 32 bytes.
    if (bytes == nullptr || count < MrSIDEncrypt::SIGNATURE_LENGTH)
        return false;
    // decrypt works in place, so the copy keeps the record's bytes intact; unlockCipher tests the
    // same signature a second time after changing the key.
    unsigned char copy[MrSIDEncrypt::SIGNATURE_LENGTH];
    std::memcpy(copy, bytes, sizeof copy);
    cipher.decrypt(copy, sizeof copy);
    return std::memcmp(copy, MrSIDEncrypt::SIGNATURE, sizeof copy) == 0;
}

// Turns a database status into an exception for insertKey and insertSignature, whose return types
// leave no room for a status.
void addOrThrow(LTIMetadataDatabase& db, LTIMetadataRecord const& record)
{
    if (LT_STATUS const status = db.add(record))
        throw LTUtilException(status);
}

} // namespace

bool MrSIDEncrypt::isLocked(LTIMetadataDatabase const& db)
{
    return db.has(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED);
}

KeyProvider::LOCK_TYPE MrSIDEncrypt::getLockType(LTIMetadataDatabase const& db)
{
    LTIMetadataRecord const* record = nullptr;
    if (db.get(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, record) != LT_STS_Success || !isByteType(record->getDataType()))
        return KeyProvider::LOCK_TYPE_UNSET;
    void const* data = record->getScalarData();
    if (data == nullptr)
        return KeyProvider::LOCK_TYPE_UNSET;
    // The byte is handed on as stored, whatever its value.
    return static_cast<KeyProvider::LOCK_TYPE>(*static_cast<unsigned char const*>(data));
}

LT_STATUS MrSIDEncrypt::lock(LTIMetadataDatabase& db, KeyProvider::LOCK_TYPE type)
{
    unsigned char const byte = static_cast<unsigned char>(type & 0xFF);
    // An LTUtilException raised while the record is built or added becomes the returned status, so
    // callers have one way of failure to handle.
    try {
        return db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_DATATYPE_UINT8, &byte));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS MrSIDEncrypt::unlock(LTIMetadataDatabase& db)
{
    // The results of these two removals are dropped, so an image that lacks a signature or key
    // record still loses its lock record.
    db.remove(LTI_METADATA_TAG_IMAGE__SIGNATURE);
    db.remove(LTI_METADATA_TAG_IMAGE__KEY);
    return db.remove(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED);
}

std::string MrSIDEncrypt::transform(std::string const& text, KeyProvider::LOCK_TYPE type)
{
    return KeyProvider::transform(text, type);
}

std::vector<unsigned char> MrSIDEncrypt::insertKey(LTIMetadataDatabase& db)
{
    std::vector<unsigned char> key(KEY_LENGTH);
    Encryption::randomKeyBytes(key.data(), key.size());
    addOrThrow(db, LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__KEY, LTI_METADATA_DATATYPE_UINT8, key.data(),
                                     static_cast<unsigned int>(key.size())));
    return key;
}

std::vector<unsigned char> MrSIDEncrypt::extractKey(LTIMetadataDatabase const& db)
{
    unsigned char const* bytes = nullptr;
    unsigned int count = 0;
    // A missing record and one of the wrong shape both end as an empty vector; a caller that must
    // tell them apart needs the status, as unlockCipher does.
    if (byteVector(db, LTI_METADATA_TAG_IMAGE__KEY, bytes, count) != LT_STS_Success)
        return {};
    return std::vector<unsigned char>(bytes, bytes + count);
}

void MrSIDEncrypt::setVIDKey(Encryption* cipher, std::vector<unsigned char> const& key)
{
    if (cipher == nullptr)
        throw LTUtilException(LT_STS_BadParam);
    // encrypt works in place and the caller's key is const, hence the copy. Enciphering has to
    // come before setKey, because it uses the key that setKey replaces.
    std::vector<unsigned char> content(key);
    if (!content.empty())
        cipher->encrypt(content.data(), content.size());
    cipher->setKey(content.data(), content.size());
}

void MrSIDEncrypt::insertSignature(LTIMetadataDatabase& db, Encryption const& cipher)
{
    unsigned char bytes[SIGNATURE_LENGTH];
    std::memcpy(bytes, SIGNATURE, sizeof bytes);
    // Enciphers a local copy because SIGNATURE is const. The buffer has 32 bytes, so the
    // terminator of the 33-byte array is left out.
    cipher.encrypt(bytes, sizeof bytes);
    addOrThrow(db, LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__SIGNATURE, LTI_METADATA_DATATYPE_UINT8, bytes,
                                     static_cast<unsigned int>(sizeof bytes)));
}

bool MrSIDEncrypt::keyMatchesLock(LTIMetadataDatabase const& db, Encryption const& cipher)
{
    unsigned char const* bytes = nullptr;
    unsigned int count = 0;
    return byteVector(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, bytes, count) == LT_STS_Success &&
           signatureMatches(bytes, count, cipher);
}

bool MrSIDEncrypt::keyMatchesLock(char const* signature, Encryption const& cipher)
{
    // The length passed is the constant, not a measured one, so the caller must supply 32 readable
    // bytes; null gives false.
    return signatureMatches(reinterpret_cast<unsigned char const*>(signature), SIGNATURE_LENGTH, cipher);
}

LT_STATUS MrSIDEncrypt::unlockCipher(LTIMetadataDatabase const& db, Encryption& cipher)
{
    unsigned char const* signature = nullptr;
    unsigned int signatureLength = 0;
    if (LT_STATUS const status = byteVector(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, signature, signatureLength))
        return status;
    // A cipher that already holds the content key ends here, without the lock record being read or
    // a provider being asked.
    if (signatureMatches(signature, signatureLength, cipher))
        return LT_STS_Success;

    LTIMetadataRecord const* lockRecord = nullptr;
    if (LT_STATUS const status = db.get(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, lockRecord))
        return status;
    if (!isByteType(lockRecord->getDataType()) || lockRecord->getScalarData() == nullptr)
        return LT_STS_MrSIDBadLockRecord;
    auto const type =
        static_cast<KeyProvider::LOCK_TYPE>(*static_cast<unsigned char const*>(lockRecord->getScalarData()));

    try {
        KeyProviderPtr const provider = KeyProviderRegistry::create(type);
        if (provider.isNull())
            return LT_STS_SecNoKeyProvider;
        std::string const keyText = provider[0].getKey(KeyProvider::LOCK_DIR_UNLOCK);
        if (keyText.empty())
            return LT_STS_SecNoKey;
        // The key text is checked before the cipher is touched, so a refusal here leaves the
        // cipher's key as it was.
        if (Encryption::checkKey(keyText.data(), keyText.size()) != 2)
            return LT_STS_SecBadKeyLength;
        // From here on the cipher's earlier key is gone and is not put back on failure, so a
        // caller may use the cipher only after success.
        cipher.setKey(keyText.data(), keyText.size());

        unsigned char const* stored = nullptr;
        unsigned int storedLength = 0;
        if (LT_STATUS const status = byteVector(db, LTI_METADATA_TAG_IMAGE__KEY, stored, storedLength))
            return status;
        // Must follow setKey: the stored key becomes the content key by being enciphered under the
        // provider's key text.
        setVIDKey(&cipher, std::vector<unsigned char>(stored, stored + storedLength));

        if (signatureMatches(signature, signatureLength, cipher))
            return LT_STS_Success;
        // Reached only when a complete key was derived and failed the signature test; missing
        // records and unusable key texts return earlier without this notice.
        provider[0].notifyKeyIncorrect();
        return LT_STS_SecWrongKey;
    } catch (...) {
        // Providers and the cipher report by throwing; whatever they throw, the key did not open the lock.
        return LT_STS_SecWrongKey;
    }
}

void MrSIDEncrypt::lockWithPassword(LTIMetadataDatabase& db, Encryption& cipher, char const* password)
{
    // Readers take an empty password for none, so a lock made with one could never be opened.
    if (password == nullptr || *password == '\0')
        throw LTUtilException(LT_STS_SecNoKey);
    std::string const keyText = transform(password, KeyProvider::LOCK_TYPE_PASSWORD);
    cipher.setKey(keyText.data(), keyText.size());
    // insertKey stores the random key as it is, and setVIDKey enciphers its own copy under the
    // password's key text. The record therefore holds 72 plain random bytes, while the cipher ends
    // up with the content key that the signature needs.
    setVIDKey(&cipher, insertKey(db));
    insertSignature(db, cipher);
    // The lock record goes in last, so isLocked does not report an image locked by this call until
    // its key and signature records are in place.
    if (LT_STATUS const status = lock(db, KeyProvider::LOCK_TYPE_PASSWORD))
        throw LTUtilException(status);
}

} // namespace DororoDire
