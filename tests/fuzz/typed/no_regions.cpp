// The typed-image harness builds the typedimage command without the region
// library behind `region`: no handle names a region here, so `IMAGE fill`
// (the one subcommand that takes a region) is refused before it paints.
#include <tcl.h>

#include "base/processMath.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace areacmd {

RegionLock::RegionLock() = default;
RegionLock::~RegionLock() = default;

int GetRegion(Tcl_Interp *interp, Tcl_Obj *word, Base_Region **)
{
    return toolkit::Fail(interp, {"REGION", "HANDLE", "UNKNOWN"}, "no region with handle \"",
                         Tcl_GetString(word), "\"");
}

}  // namespace areacmd

namespace base {

// Never reached: GetRegion above finds no region to paint.
void PaintRegion(const Base_Region &, TypedImage &, std::span<const double>) {}

}  // namespace base
