// Singly linked lists of pointer-sized items.
#include "base/list.h"

#include <cstdlib>

namespace {

// Null when malloc fails; callers then return 0 without touching the list.
ListNode *NewNode(void *item, ListNode *next)
{
    auto *node = static_cast<ListNode *>(std::malloc(sizeof(ListNode)));
    if (node) {
        node->item = item;
        node->next = next;
    }
    return node;
}

}  // namespace

extern "C" {

List *ListCreate(ListFreeItemProc freeItem)
{
    auto *l = static_cast<List *>(std::malloc(sizeof(List)));
    if (!l)
        return nullptr;
    l->head = nullptr;
    l->count = 0;
    l->tail = nullptr;
    l->freeItem = freeItem;
    return l;
}

int ListAddRear(List *l, void *item)
{
    ListNode *node = NewNode(item, nullptr);
    if (!node)
        return 0;
    // An empty list has a null tail, so the first node becomes the head too.
    if (l->tail)
        l->tail->next = node;
    else
        l->head = node;
    l->tail = node;
    ++l->count;
    return 1;
}

int ListAddFront(List *l, void *item)
{
    ListNode *node = NewNode(item, l->head);
    if (!node)
        return 0;
    l->head = node;
    // The first node of an empty list is also its tail, so a later ListAddRear appends instead of
    // replacing the head.
    if (!l->tail)
        l->tail = node;
    ++l->count;
    return 1;
}

void ListReverse(List *l)
{
    ListNode *reversed = nullptr;
    ListNode *node = l->head;
    // The old head becomes the tail: a->b->c turns into c->b->a with tail a, and count stays the
    // same.
    l->tail = node;
    while (node) {
        ListNode *next = node->next;
        node->next = reversed;
        reversed = node;
        node = next;
    }
    l->head = reversed;
}

void ListFree(List *l)
{
    if (!l)
        return;
    ListNode *node = l->head;
    while (node) {
        // next is read before the node is freed.
        ListNode *next = node->next;
        if (l->freeItem)
            l->freeItem(node->item);
        std::free(node);
        node = next;
    }
    std::free(l);
}

}  // extern "C"
