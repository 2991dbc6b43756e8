/*
 * Keeps pointers under integer ids in a doubly linked active list, newest first, and recycles
 * removed nodes, with their ids, through a stack of spare ones. add prefers a spare node over
 * making a new one; get and remove search the active list from its head, so their cost grows with
 * its length.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxIdList.h"

#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"

#include <climits>
#include <initializer_list>

LinuxIdList::LinuxIdList(int maximum)
    : mActive(nullptr), mSpare(nullptr), mActiveCount(0), mSpareCount(0), mMaximum(maximum), mLastId(0),
      mLock(new LinuxMutexLock())
{
}

LinuxIdList::~LinuxIdList()
{
    for (ListNode* list : {mActive, mSpare}) {
        while (list != nullptr) {
            ListNode* next = list->next;
            delete list;
            list = next;
        }
    }
    delete mLock;
}

// After ids 1, 2 and 3, removing 2 and then 1 makes the next adds return 1, 2 and then 4.
int LinuxIdList::add(void* pointer)
{
    ListNode* node = mSpare;
    if (node != nullptr) {
        mSpare = node->next;
        --mSpareCount;
    } else {
        if (mLastId == INT_MAX)
            return -1;
        node = new ListNode();
        // Raised after new has succeeded, so a failed allocation uses up no id.
        node->id = ++mLastId;
    }
    node->pointer = pointer;
    node->previous = nullptr;
    node->next = mActive;
    if (mActive != nullptr)
        mActive->previous = node;
    mActive = node;
    ++mActiveCount;
    return node->id;
}

LinuxIdList::ListNode* LinuxIdList::find(int id) const
{
    ListNode* node = mActive;
    for (int i = 0; node != nullptr && i < mActiveCount; ++i, node = node->next) {
        if (node->id == id)
            return node;
    }
    return nullptr;
}

void* LinuxIdList::get(int id) const
{
    ListNode* node = find(id);
    return node != nullptr ? node->pointer : nullptr;
}

void* LinuxIdList::operator[](int index) const
{
    if (index < 0 || index >= mActiveCount)
        return nullptr;
    ListNode* node = mActive;
    while (index-- > 0)
        node = node->next;
    return node->pointer;
}

void* LinuxIdList::remove(int id)
{
    ListNode* node = find(id);
    if (node == nullptr)
        return nullptr;
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        mActive = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    --mActiveCount;

    // The spare list is linked forwards only; the id stays in the node for add to reissue.
    node->previous = nullptr;
    node->next = mSpare;
    mSpare = node;
    ++mSpareCount;

    void* pointer = node->pointer;
    node->pointer = nullptr;
    return pointer;
}

int LinuxIdList::numInList() const { return mActiveCount; }

// Only reported; add does not compare the count with it.
int LinuxIdList::maxInList() const { return mMaximum; }

void LinuxIdList::lockList() { mLock->claim(); }

void LinuxIdList::unlockList() { mLock->release(); }
