#ifndef VELL_PAGERGROUPS_H
#define VELL_PAGERGROUPS_H

// The groups of a file-backed pager by id: ids are never handed out twice, so a stale id is
// refused instead of reaching another image's group.

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <map>
#include <memory>
#include <mutex>

namespace Vell {

// Guarded by a mutex of its own, held only while the table is looked at or changed.
template <class Group>
class PagerGroups {
public:
    // `where` names the pager in the message of a refused id.
    explicit PagerGroups(char const* where) : mWhere(where) {}

    // Ids start at 1 and skip those `invalid` names.
    template <class Invalid>
    long long add(std::unique_ptr<Group> group, Invalid invalid)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        long long id = mNextId++;
        while (invalid(id))
            id = mNextId++;
        mGroups[id] = std::move(group);
        return id;
    }
    // Throws VELLException* for an id that names no live group.
    Group& at(long long id) const
    {
        std::lock_guard<std::mutex> hold(mMutex);
        auto found = mGroups.find(id);
        if (found == mGroups.end())
            throw new VELLException(AsciiStringBuffer(mWhere));
        return *found->second;
    }
    // Null for an id that names no live group.
    Group* find(long long id) const
    {
        std::lock_guard<std::mutex> hold(mMutex);
        auto found = mGroups.find(id);
        return found != mGroups.end() ? found->second.get() : nullptr;
    }
    // Forgets a group and deletes it (outside the table's mutex).
    void erase(long long id)
    {
        std::unique_ptr<Group> gone;
        std::lock_guard<std::mutex> hold(mMutex);
        auto found = mGroups.find(id);
        if (found == mGroups.end())
            return;
        gone.swap(found->second);
        mGroups.erase(found);
        // `gone` is deleted once the mutex is released: it was declared first.
    }
    int size() const
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return static_cast<int>(mGroups.size());
    }

private:
    char const* mWhere;
    mutable std::mutex mMutex;
    std::map<long long, std::unique_ptr<Group>> mGroups;
    long long mNextId = 1;
};

} // namespace Vell

#endif
