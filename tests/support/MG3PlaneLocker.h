// The MG3 test encoder's lock: the Security packet of a locked image and its planes enciphered
// through the library's locking direction under the keys that passwords give.
#ifndef VELL_TESTS_SUPPORT_MG3PLANELOCKER_H
#define VELL_TESTS_SUPPORT_MG3PLANELOCKER_H

#include "MG3TestEncoder.h"

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeDesc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DororoDire {
class LTLock;
class MG3SecurityPacket;
} // namespace DororoDire

namespace MrSidTest {

// Content keys of new-format records are 56 bytes, the longest key a standard Blowfish takes,
// so that an independent cipher can check the planes.
enum : unsigned { kNewContentKeyLength = 56 };

// Key i's content key in new-format records of an image encoded with `seed`: bytes 0 to 254, as
// the library draws new keys.
std::vector<std::uint8_t> newContentKey(std::uint64_t seed, unsigned i);

// The lock's key id width for its key count: 0, 1, 2 or 4 bytes.
unsigned lockKeyIdWidth(LockOptions const& lock);

// The scene lock's rectangle: the options' one, or the whole image when that is empty.
void sceneRect(LockOptions const& lock, unsigned width, unsigned height, std::int32_t rect[4]);

// Throws std::invalid_argument for a lock the image and its key id field cannot take.
void checkLockOptions(LockOptions const& lock, unsigned width, unsigned height, unsigned keyIdWidth);

class PlaneLocker {
public:
    // Readies the lock: old-format keys through the library's locking direction (each password's
    // user key becomes the key), new-format ones by unsealing the records written here. The
    // password provider registered for the process is put back afterwards. The image info must
    // outlive the locker. Throws std::runtime_error when the library cannot ready the lock.
    PlaneLocker(DororoDire::MG3ImageInfo const& info, LockOptions const& options, std::uint64_t seed);
    ~PlaneLocker();
    PlaneLocker(PlaneLocker const&) = delete;
    PlaneLocker& operator=(PlaneLocker const&) = delete;

    // 0 with old-format key records, 1 with new ones.
    unsigned char majorVersion() const { return mMajor; }
    std::vector<std::uint8_t> const& packetData() const { return mPacketData; }

    // Enciphers the plane's bytes in place (LTLock::MyLock); where the lock keeps key ids with
    // planes, `keyId` becomes the plane's, else it is left as it is. Throws std::runtime_error
    // when the lock refuses the plane.
    void lockPlane(DororoDire::MG3PlaneDesc const& plane, std::vector<std::uint8_t>& bytes, std::uint32_t& keyId);

private:
    std::unique_ptr<DororoDire::MG3SecurityPacket> mPacket;
    std::unique_ptr<DororoDire::LTLock> mOwnLock;
    DororoDire::LTLock* mLock = nullptr;
    unsigned char mMajor = 0;
    std::vector<std::uint8_t> mPacketData;
};

} // namespace MrSidTest

#endif
