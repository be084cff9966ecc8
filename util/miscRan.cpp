// ran: Wichmann and Hill's combined generator (Applied Statistics AS 183),
// as the script command `ran ?seed?` and the exported C function ran().

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <tcl.h>

#include "miscCmd.h"
#include "miscPackage.h"
#include "toolkit_export.h"

namespace {

// One multiplicative congruential component. m = a*q + r, so a*s mod m can
// be formed in 32 bits without overflow (Schrage's decomposition).
struct RanComponent {
    std::int32_t a;
    std::int32_t q;
    std::int32_t r;
    std::int32_t m;
};

constexpr std::array<RanComponent, 3> RAN_COMPONENTS = {{
    {171, 177, 2, 30269},
    {172, 176, 35, 30307},
    {170, 178, 63, 30323},
}};

// One sequence for the whole process, whichever interpreter or thread draws;
// the lock keeps a draw from seeing another thread's half-advanced seeds.
std::array<std::int32_t, 3> ranSeeds = {101, 1001, 10001};
std::mutex ranMutex;

std::int32_t StepSeed(std::int32_t seed, const RanComponent &c)
{
    const std::int32_t next = c.a * (seed % c.q) - c.r * (seed / c.q);
    return next < 0 ? next + c.m : next;
}

// The three quotients are summed in double and rounded once to float, and
// the fraction is taken in float: this exact sequence of roundings is what
// makes the values identical on every machine.
float DrawLocked()
{
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        ranSeeds[i] = StepSeed(ranSeeds[i], RAN_COMPONENTS[i]);
    }
    double total = 0.0;
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        total += static_cast<double>(static_cast<float>(ranSeeds[i])) /
                 static_cast<double>(RAN_COMPONENTS[i].m);
    }
    const float sum = static_cast<float>(total);
    return sum - std::trunc(sum);
}

// Restarts the generator from one integer. Its 32-bit pattern, read as an
// unsigned number, is written in the mixed radix (m1-1, m2-1, m3-1), lowest
// digit first, and each digit plus one becomes a seed: every integer gives
// its own triple, and every seed lies within 1..m-1 as the generator needs.
void ReseedLocked(std::uint32_t value)
{
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        const auto radix = static_cast<std::uint32_t>(RAN_COMPONENTS[i].m - 1);
        ranSeeds[i] = static_cast<std::int32_t>(value % radix) + 1;
        value /= radix;
    }
}

}  // namespace

extern "C" float ran(void)
{
    const std::lock_guard lock(ranMutex);
    return DrawLocked();
}

namespace misccmd {

// ran ?seed?: words after the seed are ignored.
int RanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return SetRealResult(interp, ran());
    }
    int seed = 0;
    if (Tcl_GetIntFromObj(interp, objv[1], &seed) != TCL_OK) {
        return TCL_ERROR;
    }
    float value = 0.0F;
    {
        const std::lock_guard lock(ranMutex);
        ReseedLocked(static_cast<std::uint32_t>(seed));
        value = DrawLocked();
    }
    return SetRealResult(interp, value);
}

}  // namespace misccmd
