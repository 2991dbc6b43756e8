// Walks over the subblocks and the coded planes of an MG3 image in the order its planeset stores
// them.
#include "mrsid/mg3_subblockIter.h"

#include <new>

namespace DororoDire {

// Turns a planeset's order into a sequence of descriptors, each naming a subband, subblock, band
// and plane. The plane iterator counts planes and bands itself and hands whole subblock steps to a
// subblock iterator chosen by the order. Both work on the one descriptor held by the subblock
// iterator, so the end it marks there ends the plane walk too. Call init, go on only if it
// succeeds, then begin, then step until the end.
MG3SubblockIter::MG3SubblockIter() = default;

MG3SubblockIter::~MG3SubblockIter() = default;

MG3SubblockIter* MG3SubblockIter::create(MG3PlanesetOrder order)
{
    if (order == MG3_PLANESET_ORDER_PIPE)
        return new (std::nothrow) PipeSubblockIter();
    if (order == MG3_PLANESET_ORDER_SUBBAND)
        return new (std::nothrow) SBCPSubblockIter<false>();
    return nullptr;
}

PipeSubblockIter::PipeSubblockIter() : m_count(0), m_info(nullptr) {}

PipeSubblockIter::~PipeSubblockIter() = default;

bool PipeSubblockIter::init(MG3ImageInfo const& info)
{
    // Only the address is kept, so the image info must outlive the iterator.
    m_info = &info;
    m_ordering.reset(OrderingPipe::create(info.getSubblockSize(), info.getNumLevels(), info.getHeight(),
                                          info.getWidth()));
    // Both counts must agree, or the walk would end too early or run past the image's subblocks.
    return m_ordering && m_ordering->getNumSubblocks() == info.getTotalSubblocks();
}

void PipeSubblockIter::begin()
{
    m_count = 0;
    // The fresh descriptor clears an earlier end; the step of 0 then looks up the subband and
    // subblock of number 0.
    m_desc = MG3PlaneDesc();
    *this += 0;
}

void PipeSubblockIter::operator+=(unsigned int n)
{
    m_count += n;
    unsigned char subband = 0;
    unsigned short row = 0;
    unsigned short column = 0;
    if (m_count < m_ordering->getNumSubblocks() &&
        m_ordering->invert_ordering(static_cast<unsigned int>(m_count), subband, row, column)) {
        m_desc.subband = subband;
        m_desc.subblock = m_info->getSubblockIndex(subband, row, column);
    } else {
        // The count is held at the total, so further steps stay at the end.
        m_count = m_ordering->getNumSubblocks();
        m_desc.invalidate();
    }
}

SBCPSubblockIter<false>::SBCPSubblockIter() : m_info(nullptr), m_numSubbands(0) {}

SBCPSubblockIter<false>::~SBCPSubblockIter() = default;

bool SBCPSubblockIter<false>::init(MG3ImageInfo const& info)
{
    m_info = &info;
    m_numSubbands = info.getNumSubbands();
    return true;
}

void SBCPSubblockIter<false>::begin() { m_desc = MG3PlaneDesc(); }

void SBCPSubblockIter<false>::operator+=(unsigned int n)
{
    unsigned long long rest = n;
    while (rest > 0 && !m_desc.isEnd()) {
        // This counts the current subblock as well. With subbands of 6 and 8 subblocks, 5 steps
        // from subblock 2 of the first find 4 left; the remaining 1 leads to subblock 1 of the
        // second.
        unsigned long long const left = m_info->getNumSubblocks(m_desc.subband) - m_desc.subblock;
        if (rest < left) {
            m_desc.subblock += static_cast<unsigned int>(rest);
            return;
        }
        rest -= left;
        m_desc.subblock = 0;
        if (m_desc.subband + 1u >= m_numSubbands) {
            m_desc.invalidate();
            return;
        }
        ++m_desc.subband;
    }
}

MG3PlaneDescIter::MG3PlaneDescIter() : m_numBands(0), m_numPlanes(0) {}

MG3PlaneDescIter::~MG3PlaneDescIter() = default;

bool MG3PlaneDescIter::init(MG3ImageInfo const& info, MG3PlanesetOrder order)
{
    m_iter.reset(MG3SubblockIter::create(order));
    // Zero bands or planes are refused because operator+= divides by both counts. The reset leaves
    // no half-ready iterator behind.
    if (!m_iter || !m_iter->init(info) || info.getNumBands() == 0 || info.getNumPlanes() == 0) {
        m_iter.reset();
        return false;
    }
    m_numBands = info.getNumBands();
    m_numPlanes = info.getNumPlanes();
    return true;
}

void MG3PlaneDescIter::begin()
{
    m_iter->begin();
    MG3PlaneDesc& desc = m_iter->getDesc();
    desc.band = 0;
    desc.plane = 0;
}

void MG3PlaneDescIter::advanceSubblocks(unsigned long long n)
{
    // One step past the last subblock ends any iteration, however far n reaches.
    *m_iter += static_cast<unsigned int>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
}

void MG3PlaneDescIter::operator++()
{
    MG3PlaneDesc& desc = m_iter->getDesc();
    if (desc.isEnd())
        return;
    if (desc.plane + 1u < m_numPlanes) {
        ++desc.plane;
        return;
    }
    if (desc.band + 1u < m_numBands) {
        ++desc.band;
        desc.plane = 0;
        return;
    }
    advanceSubblocks(1);
    // At the end the descriptor must stay invalid in all its fields, so band and plane are not
    // reset there.
    if (!desc.isEnd()) {
        desc.band = 0;
        desc.plane = 0;
    }
}

// Works like a counter with mixed digits: planes carry into bands, bands into subblocks. With 3
// bands of 8 planes, 30 steps from band 2, plane 5 give a plane carry of 3 + 1 = 4 and plane 3;
// that gives a band carry of 1 + 1 = 2 and band 0. The walk lands two subblocks on, at band 0,
// plane 3.
void MG3PlaneDescIter::operator+=(unsigned long long n)
{
    MG3PlaneDesc& desc = m_iter->getDesc();
    if (desc.isEnd())
        return;
    // Each step divides before it adds, so no sum can wrap.
    unsigned long long const planeCarry = n / m_numPlanes + (desc.plane + n % m_numPlanes) / m_numPlanes;
    unsigned char const plane = static_cast<unsigned char>((desc.plane + n % m_numPlanes) % m_numPlanes);
    if (planeCarry == 0) {
        desc.plane = plane;
        return;
    }
    unsigned long long const bandCarry =
        planeCarry / m_numBands + (desc.band + planeCarry % m_numBands) / m_numBands;
    unsigned short const band = static_cast<unsigned short>((desc.band + planeCarry % m_numBands) % m_numBands);
    // Without a carry the subblock stays as it is and needs no new lookup.
    if (bandCarry != 0)
        advanceSubblocks(bandCarry);
    if (!desc.isEnd()) {
        desc.band = band;
        desc.plane = plane;
    }
}

} // namespace DororoDire
