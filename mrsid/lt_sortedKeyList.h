// Singly linked lists of owned nodes kept in ascending order of a 16-bit key, no key twice: the
// entries of a TIFF directory and the keys of a GeoTIFF key directory.
#ifndef DORORODIRE_LT_SORTEDKEYLIST_H
#define DORORODIRE_LT_SORTEDKEYLIST_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace DororoDire {

// Node has a `next` pointer and the key member given; nodes are deleted with `delete`.
template <typename Node, unsigned short Node::*Key>
struct LTSortedKeyList {
    // Puts the node in key order; a node of the same key is deleted and the new one takes its
    // place. Returns true when the list grew. Appending past the last node costs nothing extra,
    // so nodes that arrive in order are linked in constant time each.
    static bool insert(Node*& head, Node*& tail, Node* node)
    {
        node->next = nullptr;
        if (head == nullptr) {
            head = tail = node;
            return true;
        }
        if (tail->*Key < node->*Key) {
            tail->next = node;
            tail = node;
            return true;
        }
        Node** link = &head;
        while ((*link)->*Key < node->*Key)
            link = &(*link)->next;
        Node* found = *link;
        if (found->*Key == node->*Key) {
            node->next = found->next;
            *link = node;
            if (tail == found)
                tail = node;
            delete found;
            return false;
        }
        node->next = found;
        *link = node;
        return true;
    }

    // Inserts a batch as if node by node in its order (a later node of a key replaces an earlier
    // one), in O(n log n + m) rather than O(n m). Returns how many nodes the list gained. The
    // batch is left empty.
    static std::size_t merge(Node*& head, Node*& tail, std::vector<Node*>& batch)
    {
        std::stable_sort(batch.begin(), batch.end(), [](Node const* a, Node const* b) { return a->*Key < b->*Key; });
        // Keep the last of each run of equal keys.
        std::vector<Node*> unique;
        unique.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i + 1 < batch.size() && batch[i + 1]->*Key == batch[i]->*Key)
                delete batch[i];
            else
                unique.push_back(batch[i]);
        }
        batch.clear();
        std::size_t gained = 0;
        Node** link = &head;
        Node* previous = nullptr;
        for (Node* node : unique) {
            while (*link != nullptr && (*link)->*Key < node->*Key) {
                previous = *link;
                link = &(*link)->next;
            }
            if (*link != nullptr && (*link)->*Key == node->*Key) {
                Node* found = *link;
                node->next = found->next;
                delete found;
            } else {
                node->next = *link;
                ++gained;
            }
            *link = node;
            previous = node;
            link = &node->next;
        }
        tail = head;
        if (previous != nullptr)
            tail = previous;
        while (tail != nullptr && tail->next != nullptr)
            tail = tail->next;
        return gained;
    }

    // Deletes every node.
    static void clear(Node*& head, Node*& tail)
    {
        while (head != nullptr) {
            Node* next = head->next;
            delete head;
            head = next;
        }
        tail = nullptr;
    }

    // The index-th node, or null.
    static Node* at(Node* head, std::size_t index)
    {
        while (head != nullptr && index-- > 0)
            head = head->next;
        return head;
    }

    static Node* find(Node* head, unsigned short key)
    {
        for (; head != nullptr && head->*Key <= key; head = head->next)
            if (head->*Key == key)
                return head;
        return nullptr;
    }
};

} // namespace DororoDire

#endif
