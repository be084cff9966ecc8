// sort: reorders several parallel lists held in variables by the values of
// the first one, as text or as real numbers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <tcl.h>

#include "miscPackage.h"
#include "tclResult.h"

namespace {

using toolkit::Fail;

constexpr const char *SORT_USAGE = "usage: sort ?-real? keys ?var? ?var? ...";

// Holds a reference on every value read, so that a trace on one variable
// cannot free the elements of another while they are still being used.
class HeldValues {
public:
    ~HeldValues()
    {
        for (Tcl_Obj *value : values_) {
            Tcl_DecrRefCount(value);
        }
    }
    void Hold(Tcl_Obj *value)
    {
        Tcl_IncrRefCount(value);
        values_.push_back(value);
    }

private:
    std::vector<Tcl_Obj *> values_;
};

// A text key: its first eight bytes as a big-endian number (zero-padded),
// which orders like strcmp on those bytes, so most comparisons never touch
// the strings themselves.
struct TextKey {
    std::uint64_t prefix;
    const char *text;
    int position;
};

TextKey MakeTextKey(const char *text, int position)
{
    std::uint64_t prefix = 0;
    int i = 0;
    for (; i < 8 && text[i] != '\0'; ++i) {
        prefix = (prefix << 8) | static_cast<unsigned char>(text[i]);
    }
    prefix <<= 8 * (8 - i);
    return {prefix, text, position};
}

bool TextBefore(const TextKey &a, const TextKey &b)
{
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // Equal prefixes with a zero byte in them are equal strings.
    if ((a.prefix & 0xff) == 0) {
        return false;
    }
    return std::strcmp(a.text + 8, b.text + 8) < 0;
}

struct RealKey {
    double value;
    int position;
};

bool RealBefore(const RealKey &a, const RealKey &b)
{
    return a.value < b.value;
}

// Sorts keys that carry their list position and returns the positions in
// ascending key order. Equal keys keep their relative order, so the outcome
// is reproducible.
template <typename Key, typename Before>
std::vector<int> PositionsInOrder(std::vector<Key> keys, Before before)
{
    std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<int> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = keys[i].position;
    }
    return order;
}

std::vector<int> OrderByText(Tcl_Obj *const *keys, int n)
{
    std::vector<TextKey> textKeys(n);
    for (int i = 0; i < n; ++i) {
        textKeys[i] = MakeTextKey(Tcl_GetString(keys[i]), i);
    }
    return PositionsInOrder(std::move(textKeys), TextBefore);
}

int SortLists(Tcl_Interp *interp, bool real, int nameCount, Tcl_Obj *const names[])
{
    HeldValues held;
    // Each list's elements as Tcl holds them (no copies of the texts).
    std::vector<Tcl_Obj **> elements(nameCount);
    std::vector<RealKey> realKeys;
    int n = 0;

    for (int v = 0; v < nameCount; ++v) {
        Tcl_Obj *value = Tcl_ObjGetVar2(interp, names[v], nullptr, 0);
        if (value == nullptr) {
            return Fail(interp, "arguments to sort should be variable names");
        }
        held.Hold(value);
        int count = 0;
        if (Tcl_ListObjGetElements(interp, value, &count, &elements[v]) != TCL_OK) {
            return TCL_ERROR;
        }
        if (v == 0) {
            n = count;
            if (real) {
                realKeys.resize(n);
                for (int i = 0; i < n; ++i) {
                    realKeys[i].position = i;
                    if (Tcl_GetDoubleFromObj(interp, elements[0][i], &realKeys[i].value) != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
            }
        } else if (count < n) {
            return Fail(interp, "not enough values for keys");
        }
    }

    const std::vector<int> order =
        real ? PositionsInOrder(std::move(realKeys), RealBefore) : OrderByText(elements[0], n);

    // Every new list is built before the first variable is written: writing
    // one may free the elements of a list still to be reordered.
    std::vector<Tcl_Obj *> sorted(nameCount);
    std::vector<Tcl_Obj *> row(n);
    for (int v = 0; v < nameCount; ++v) {
        for (int i = 0; i < n; ++i) {
            row[i] = elements[v][order[i]];
        }
        sorted[v] = Tcl_NewListObj(n, row.data());
        Tcl_IncrRefCount(sorted[v]);
    }
    for (int v = 0; v < nameCount; ++v) {
        Tcl_ObjSetVar2(interp, names[v], nullptr, sorted[v], 0);
        Tcl_DecrRefCount(sorted[v]);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

namespace misccmd {

using toolkit::Fail;
using toolkit::GuardMemory;

int SortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, SORT_USAGE);
    }
    const bool real = std::strcmp(Tcl_GetString(objv[1]), "-real") == 0;
    const int first = real ? 2 : 1;
    if (real && objc < 3) {
        return Fail(interp, SORT_USAGE);
    }
    return GuardMemory(interp, "not enough memory to sort",
                       [&] { return SortLists(interp, real, objc - first, objv + first); });
}

}  // namespace misccmd
