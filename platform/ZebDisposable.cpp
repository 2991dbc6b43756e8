// Reference counting of the platform's objects.
#include "platform/ZebDisposable.h"

// Counts references atomically and destroys the object when the last one is released.
ZebIDisposable::~ZebIDisposable() = default;

ZebDisposable::ZebDisposable() : m_refCount(1) {}

ZebDisposable::~ZebDisposable() = default;

long ZebDisposable::AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

long ZebDisposable::Release()
{
    long before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        Dispose();
    // Uses the local copy, because the object may already be gone after Dispose.
    return before - 1;
}

long ZebDisposable::GetRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

void ZebDisposable::Dispose() { delete this; }
