// A reference-counted owning pointer whose count is shared through the process-wide atomic lock.
#ifndef DORORODIRE_LT_UTILSMARTPOINTER_H
#define DORORODIRE_LT_UTILSMARTPOINTER_H

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilSync.h"

#include <new>

namespace DororoDire {

// Every copy shares the object and one separately allocated count; the copy whose release takes
// the count to 0 deletes the object (delete[] when isArray) and the count. The decrement and the
// test for 0 are one step under the lock, so of copies released at once exactly one deletes.
// One smart pointer is used by one thread at a time; copies may live in different threads.
template <typename T, bool isArray>
class LTUtilSmartPointer {
public:
    explicit LTUtilSmartPointer(T* p = nullptr)
        : mObject(nullptr), mCount(nullptr)
    {
        *this = p;
    }

    LTUtilSmartPointer(LTUtilSmartPointer const& other)
        : mObject(nullptr), mCount(nullptr)
    {
        *this = other;
    }

    ~LTUtilSmartPointer() { release(); }

    // Takes ownership of `p` with a new count of 1. When the count cannot be allocated, `p` is
    // deleted and LTUtilException with 8 is thrown.
    LTUtilSmartPointer& operator=(T* p)
    {
        if (p == mObject)
            return *this;
        release();
        if (p != nullptr) {
            unsigned int* count = new (std::nothrow) unsigned int(1);
            if (count == nullptr) {
                destroy(p);
                throw LTUtilException(LT_STS_OutOfMemory);
            }
            mObject = p;
            mCount = count;
        }
        return *this;
    }

    LTUtilSmartPointer& operator=(LTUtilSmartPointer const& other)
    {
        if (other.mObject == mObject)
            return *this;
        // Counted before this one lets go, in case what it holds is what keeps `other` alive.
        T* const object = other.mObject;
        unsigned int* const count = other.mCount;
        if (count != nullptr) {
            LT_STATUS const status = LTUtilSync::atomicIncrement(*count);
            if (status != LT_STS_Success)
                throw LTUtilException(status);
        }
        release();
        mObject = object;
        mCount = count;
        return *this;
    }

    // Empty afterwards in every case.
    void release()
    {
        if (mCount == nullptr)
            return;
        T* const object = mObject;
        unsigned int* const count = mCount;
        mObject = nullptr;
        mCount = nullptr;
        if (LTUtilSync::atomicDecrementAndReturn(*count) == 0) {
            destroy(object);
            delete count;
        }
    }

    bool isNull() const { return mObject == nullptr; }

    // Throws LTUtilException with 3001 when empty.
    T& operator[](int i) const
    {
        if (mObject == nullptr)
            throw LTUtilException(LT_STS_UTIL_NullPointer);
        return mObject[i];
    }

private:
    static void destroy(T* object)
    {
        if constexpr (isArray)
            delete[] object;
        else
            delete object;
    }

    T* mObject;
    unsigned int* mCount;
};

} // namespace DororoDire

#endif
