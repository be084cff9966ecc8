// What the packages of libareaCmd share. The live regions of the `region`
// command, for the other commands of the same library (measure): the table
// of include/areaCmdApi.h, reached directly rather than through package
// client data.
#ifndef REGIONTABLE_H
#define REGIONTABLE_H

#include "areaCmdApi.h"

namespace areacmd {

const AreaCmd_Api &RegionTable();

// Makes the library's other packages (measureCmd, typedImage) loadable as
// static packages (`load {} Measurecmd`): Tcl loads a file under one entry
// only, so theirs are registered when the library is loaded as areaCmd.
void RegisterCompanions();

}  // namespace areacmd

#endif
