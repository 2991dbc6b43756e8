// A counted reference to a platform object that gives its reference up when it goes.
#ifndef ZEB_PLATFORM_ZEBPTR_H
#define ZEB_PLATFORM_ZEBPTR_H

// Raises message 12 for the arrow of an empty pointer.
[[noreturn]] void ZebPtrNullAccess();

template <class T>
class ZebPtr {
public:
    ZebPtr() noexcept : m_p(nullptr) {}
    // Takes over a reference the caller holds, such as the one a Create gives.
    ZebPtr(T* p) noexcept : m_p(p) {}
    ZebPtr(const ZebPtr& other) noexcept : m_p(other.m_p)
    {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    ZebPtr(ZebPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ZebPtr()
    {
        if (m_p != nullptr)
            m_p->Release();
    }

    // A reference of its own to an object someone else holds.
    static ZebPtr Share(T* p)
    {
        if (p != nullptr)
            p->AddRef();
        return ZebPtr(p);
    }

    ZebPtr& operator=(const ZebPtr& other)
    {
        if (other.m_p != nullptr)
            other.m_p->AddRef();
        Attach(other.m_p);
        return *this;
    }
    ZebPtr& operator=(ZebPtr&& other)
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    // Takes over the caller's reference, like the constructor.
    ZebPtr& operator=(T* p)
    {
        Attach(p);
        return *this;
    }

    T* operator->() const
    {
        if (m_p == nullptr)
            ZebPtrNullAccess();
        return m_p;
    }
    T& operator*() const { return *operator->(); }
    operator T*() const noexcept { return m_p; }
    T* Get() const noexcept { return m_p; }

    // Releases the held object and takes over the reference to p.
    void Attach(T* p)
    {
        T* old = m_p;
        m_p = p;
        if (old != nullptr)
            old->Release();
    }
    // Hands the reference to the caller and leaves the pointer empty.
    T* Detach() noexcept
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

#endif
