#ifndef VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXIDLIST_H
#define VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXIDLIST_H

class LinuxMutexLock;

// A registry of pointers on a linked list, the run time's table of open files. Ids are 1, 2, 3,
// ... and the most recently removed id is the next one reissued. Nodes are never freed while
// the list lives; they move between the active and the spare list. add, remove and the
// look-ups do no locking: callers bracket them with lockList/unlockList.
class LinuxIdList {
public:
    explicit LinuxIdList(int maximum);
    ~LinuxIdList();
    LinuxIdList(LinuxIdList const&) = delete;
    LinuxIdList& operator=(LinuxIdList const&) = delete;

    // Stores `pointer` and returns its id; -1 when the ids are exhausted.
    int add(void* pointer);
    // The pointer stored under `id`; null when no active node has it.
    void* get(int id) const;
    // The pointer of the i-th active node, the most recently added first; null out of range.
    void* operator[](int index) const;
    // Removes `id` and returns what it held; null when no active node has it.
    void* remove(int id);
    int numInList() const;
    int maxInList() const;

    void lockList();
    void unlockList();

private:
    struct ListNode {
        void* pointer;
        int id;
        ListNode* next;
        ListNode* previous;
    };

    ListNode* find(int id) const;

    ListNode* mActive;
    ListNode* mSpare;
    int mActiveCount;
    int mSpareCount;
    int mMaximum;
    int mLastId;
    // Made with the list, so that the first lockList of two threads cannot race.
    LinuxMutexLock* mLock;
};

#endif
