// The live regions of the `region` command, for the other commands of the
// same library (measure): the table of include/areaCmdApi.h, reached
// directly rather than through package client data.
#ifndef REGIONTABLE_H
#define REGIONTABLE_H

#include "areaCmdApi.h"

namespace areacmd {

const AreaCmd_Api &RegionTable();

}  // namespace areacmd

#endif
