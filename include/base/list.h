/* Singly linked lists of pointer-sized items.  Callers walk the nodes
 * directly: for (ListNode *n = l->head; n; n = n->next) ... n->item ... */
#ifndef BASE_LIST_H
#define BASE_LIST_H

#include "base/base.h"

BASE_BEGIN_DECLS

typedef struct ListNode {
    void *item;
    struct ListNode *next;
} ListNode;

typedef void (*ListFreeItemProc)(void *item);

typedef struct List {
    ListNode *head;            /* first node, or null */
    int count;                 /* number of nodes */
    ListNode *tail;            /* last node, or null: appends in O(1) */
    ListFreeItemProc freeItem; /* releases one item, or null */
} List;

/* New empty list; freeItem (null allowed) releases one item in ListFree,
 * GenericFree for items from malloc.  Null when memory runs out. */
List *ListCreate(ListFreeItemProc freeItem);
/* Append and prepend; count follows.  Return 1, or 0 (list unchanged) when
 * memory runs out. */
int ListAddRear(List *l, void *item);
int ListAddFront(List *l, void *item);
/* Reverses the order of the nodes in place. */
void ListReverse(List *l);
/* Releases the nodes, each item through freeItem when one was given, and
 * the list itself; null is allowed. */
void ListFree(List *l);

BASE_END_DECLS

#endif
