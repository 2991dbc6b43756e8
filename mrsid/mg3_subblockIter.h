// Walks over the subblocks and the coded planes of an MG3 image in the order its planeset stores
// them.
#ifndef DORORODIRE_MG3_SUBBLOCKITER_H
#define DORORODIRE_MG3_SUBBLOCKITER_H

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_ordering.h"
#include "mrsid/mg3_planeDesc.h"

#include <memory>

namespace DororoDire {

// Advances only the subband and subblock of its descriptor; past the last subblock every field
// of the descriptor is invalid.
class MG3SubblockIter {
public:
    MG3SubblockIter();
    virtual ~MG3SubblockIter();

    virtual bool init(MG3ImageInfo const& info) = 0;
    virtual void begin() = 0;
    virtual void operator+=(unsigned int n) = 0;

    MG3PlaneDesc& getDesc() { return m_desc; }
    MG3PlaneDesc const& getDesc() const { return m_desc; }

    // 1: pipe order, 5: subband order; null for any other order.
    static MG3SubblockIter* create(MG3PlanesetOrder order);

protected:
    MG3PlaneDesc m_desc;
};

class PipeSubblockIter : public MG3SubblockIter {
public:
    PipeSubblockIter();
    ~PipeSubblockIter() override;

    // False when the image's geometry has no pipe order.
    bool init(MG3ImageInfo const& info) override;
    void begin() override;
    void operator+=(unsigned int n) override;

private:
    // 64 bits, so that no run of absent planes wraps it back into the image.
    unsigned long long m_count;
    MG3ImageInfo const* m_info;
    std::unique_ptr<OrderingPipe> m_ordering;
};

// Subband after subband, each in row-major order.
template <bool>
class SBCPSubblockIter;

template <>
class SBCPSubblockIter<false> : public MG3SubblockIter {
public:
    SBCPSubblockIter();
    ~SBCPSubblockIter() override;

    bool init(MG3ImageInfo const& info) override;
    void begin() override;
    // Skips whole subbands at once: any n takes at most one step per subband.
    void operator+=(unsigned int n) override;

private:
    MG3ImageInfo const* m_info;
    unsigned int m_numSubbands;
};

// Every plane of every band of every subblock: plane fastest, then band, then the subblocks in
// the planeset's order. The caller reads the descriptor and stops when it is at its end.
class MG3PlaneDescIter {
public:
    MG3PlaneDescIter();
    ~MG3PlaneDescIter();
    MG3PlaneDescIter(MG3PlaneDescIter const&) = delete;
    MG3PlaneDescIter& operator=(MG3PlaneDescIter const&) = delete;

    // False for an order without an iterator, an image without bands or planes, or a geometry
    // the iterator cannot walk.
    bool init(MG3ImageInfo const& info, MG3PlanesetOrder order);
    void begin();
    void operator++();
    void operator+=(unsigned long long n);

    MG3PlaneDesc const& getDesc() const { return m_iter->getDesc(); }
    bool isEnd() const { return m_iter->getDesc().isEnd(); }

private:
    void advanceSubblocks(unsigned long long n);

    std::unique_ptr<MG3SubblockIter> m_iter;
    unsigned short m_numBands;
    unsigned char m_numPlanes;
};

} // namespace DororoDire

#endif
