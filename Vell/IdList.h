#ifndef VELL_IDLIST_H
#define VELL_IDLIST_H

#include "Vell/IdSlots.h"

namespace Vell {

class MutexLock;

// A registry of pointers whose ids are slot indices. The most recently freed slot is reused
// first, then the lowest free slot; ids never move while occupied. No locking of its own in
// add, remove and the look-ups: callers bracket them with lockList/unlockList.
class IdList {
public:
    explicit IdList(int maximum);
    ~IdList();

    IdList(IdList const&) = delete;
    IdList& operator=(IdList const&) = delete;

    unsigned int add(void* pointer);
    void remove(void* pointer);
    void remove(unsigned int id);
    void* operator[](int id) const;
    void* get(unsigned int id) const;
    int numInList() const;
    int maxInList() const;

    void lockList();
    void unlockList();
    // Takes a lock from the session's run time; a second call does nothing.
    void initializeLocking();

private:
    IdSlots mSlots;
    int mMaximum;
    MutexLock* mLock;
};

// Claims an IdList's lock for the life of a scope.
class AutoIdListLocker {
public:
    explicit AutoIdListLocker(IdList& list);
    ~AutoIdListLocker();

    AutoIdListLocker(AutoIdListLocker const&) = delete;
    AutoIdListLocker& operator=(AutoIdListLocker const&) = delete;

private:
    IdList& mList;
};

// Calls `visit` with every pointer listed, as a T*; the caller holds the list's lock.
template <class T, class Visit>
void forEachListed(IdList const& list, Visit visit)
{
    int const listed = list.numInList();
    int found = 0;
    for (unsigned int id = 0; found < listed; ++id) {
        void* entry = list.get(id);
        if (entry == nullptr)
            continue;
        ++found;
        visit(static_cast<T*>(entry));
    }
}

} // namespace Vell

#endif
