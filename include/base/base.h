/* Common definitions of the core library: C linkage for C++ callers and the
 * release function that generic containers take for their items. */
#ifndef BASE_BASE_H
#define BASE_BASE_H

#ifdef __cplusplus
#define BASE_BEGIN_DECLS extern "C" {
#define BASE_END_DECLS }
#else
#define BASE_BEGIN_DECLS
#define BASE_END_DECLS
#endif

BASE_BEGIN_DECLS

/* Releases one block of the standard allocator; null is allowed. Its
 * address is what ListCreate takes for lists of malloc'ed items. */
void GenericFree(void *p);

BASE_END_DECLS

#endif
