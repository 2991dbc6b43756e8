// Reference counting of the platform's objects: the counting interface and its common base.
#ifndef ZEB_PLATFORM_ZEBDISPOSABLE_H
#define ZEB_PLATFORM_ZEBDISPOSABLE_H

#include <atomic>

// The counting face every platform object shows; derived from virtually so that an object with
// several platform faces has one count.
class ZebIDisposable {
public:
    virtual long AddRef() = 0;
    // Gives up one reference; the last one destroys the object. Returns the count left.
    virtual long Release() = 0;
    virtual long GetRefCount() const = 0;

protected:
    ZebIDisposable() = default;
    ZebIDisposable(const ZebIDisposable&) = default;
    ZebIDisposable& operator=(const ZebIDisposable&) = default;
    // Objects go through Release, never through a delete of the interface.
    virtual ~ZebIDisposable();
};

// The count itself: a new object holds one reference, owned by whoever created it. Objects live
// on the heap and are never copied.
class ZebDisposable : public virtual ZebIDisposable {
public:
    ZebDisposable(const ZebDisposable&) = delete;
    ZebDisposable& operator=(const ZebDisposable&) = delete;

    long AddRef() override;
    long Release() override;
    long GetRefCount() const override;

    // Runs when the last reference goes and destroys the object. A class that holds references
    // of its own may give them up here before calling this one.
    virtual void Dispose();

protected:
    ZebDisposable();
    ~ZebDisposable() override;

private:
    std::atomic<long> m_refCount;
};

#endif
