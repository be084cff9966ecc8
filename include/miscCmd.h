/* The C interface of libmiscCmd besides its Tcl entry Misccmd_Init.
 *
 * ran() is a portable uniform generator (Wichmann and Hill's combined
 * generator of three multiplicative congruential components): the same
 * sequence on every machine, shared by every caller in the process and by
 * the script command `ran`. The first values after loading are 0.320176,
 * 0.362421, 0.421948, 0.543701, 0.740944. Calls are serialised internally. */
#ifndef MISCCMD_H
#define MISCCMD_H

#include "toolkit_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Advances the generator by one step and returns a value in [0, 1). */
TOOLKIT_EXPORT float ran(void);

#ifdef __cplusplus
}
#endif

#endif
