/*
 * What package areaCmd hands to other packages that take region handles.
 *
 * The regions that `region` created and has not freed form one set per
 * process, kept inside libareaCmd. Another package reaches it through Tcl's
 * package client data, never through a linked symbol, so it works whichever
 * package loads first and whichever copy of the region library each one
 * links (the Base_Region record is the same in all):
 *
 *     void *data = NULL;
 *     if (Tcl_PkgRequireEx(interp, "areaCmd", "1", 0, &data) == NULL) ...
 *     const AreaCmd_Api *api = data;   // check magic and version first
 *
 *     api->lock();
 *     Base_Region *region = api->lookup(interp, handleObj);
 *     if (region != NULL) { ... read the region ... }
 *     api->unlock();
 *
 * The lock is the one every `region` directive runs under: hold it from the
 * lookup until the last read of the region, so that no `region free` in
 * another thread releases it meanwhile. It is not recursive; evaluate no
 * script while holding it.
 */
#ifndef AREACMD_API_H
#define AREACMD_API_H

#include <stdint.h>

#include <tcl.h>

#include "base/region.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AREACMD_API_MAGIC 0x52454731u /* "REG1" */
#define AREACMD_API_VERSION 1u

typedef struct AreaCmd_Api {
    uint32_t magic;   /* AREACMD_API_MAGIC */
    uint32_t version; /* AREACMD_API_VERSION; later versions only append fields */
    void (*lock)(void);
    void (*unlock)(void);
    /* The live region that the handle word names, or null with the same
     * message as `region` ("no region with handle ...", or Tcl's integer
     * message) left in the interpreter. Call with the lock held. */
    Base_Region *(*lookup)(Tcl_Interp *interp, Tcl_Obj *handle);
} AreaCmd_Api;

#ifdef __cplusplus
}
#endif

#endif
