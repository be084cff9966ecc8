// A stand-in for Tk's photo image under the fuzz targets: the format code
// calls Tk through the stub table, and this table holds just the photo
// procedures the readers use. The fake photo checks that every block put
// lies inside the expanded photo and reads every byte a block describes, so
// AddressSanitizer sees a block that points outside its buffer.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tcl.h>
#include <tk.h>

#include "fake_tk.h"

extern "C" {
const TkStubs *tkStubsPtr;
Tcl_Interp *FuzzBootTcl(void);
}

namespace {

int photoWidth;
int photoHeight;
unsigned long checksum;

int FakeExpand(Tcl_Interp *, Tk_PhotoHandle, int width, int height)
{
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "fake Tk: expand to %d x %d\n", width, height);
        std::abort();
    }
    photoWidth = std::max(photoWidth, width);
    photoHeight = std::max(photoHeight, height);
    return TCL_OK;
}

int FakePutBlock(Tcl_Interp *, Tk_PhotoHandle, Tk_PhotoImageBlock *block, int x, int y, int width,
                 int height, int)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > photoWidth ||
        y + height > photoHeight || width > block->width || height > block->height ||
        block->pixelSize <= 0 || block->offset[0] < 0 || block->offset[1] < 0 ||
        block->offset[2] < 0) {
        std::fprintf(stderr, "fake Tk: bad put %d,%d %dx%d in %dx%d\n", x, y, width, height,
                     photoWidth, photoHeight);
        std::abort();
    }
    if (block->offset[3] >= 0 && block->offset[3] < block->pixelSize) {
        std::fprintf(stderr, "fake Tk: a read photo block carries alpha\n");
        std::abort();
    }
    for (int row = 0; row < height; ++row) {
        const unsigned char *p = block->pixelPtr + static_cast<long>(row) * block->pitch;
        for (int col = 0; col < width; ++col, p += block->pixelSize) {
            checksum += p[block->offset[0]] + p[block->offset[1]] + p[block->offset[2]];
        }
    }
    return TCL_OK;
}

// A read that fails after the photo grew gives it back its size.
void FakeGetSize(Tk_PhotoHandle, int *width, int *height)
{
    *width = photoWidth;
    *height = photoHeight;
}

int FakeSetSize(Tcl_Interp *, Tk_PhotoHandle, int width, int height)
{
    photoWidth = width > 0 ? width : photoWidth;
    photoHeight = height > 0 ? height : photoHeight;
    return TCL_OK;
}

TkStubs fakeStubs;

}  // namespace

Tcl_Interp *FuzzInterp()
{
    static Tcl_Interp *interp = [] {
        Tcl_Interp *i = FuzzBootTcl();
        fakeStubs.tk_PhotoExpand = FakeExpand;
        fakeStubs.tk_PhotoPutBlock = FakePutBlock;
        fakeStubs.tk_PhotoGetSize = FakeGetSize;
        fakeStubs.tk_PhotoSetSize = FakeSetSize;
        tkStubsPtr = &fakeStubs;
        return i;
    }();
    return interp;
}

void FuzzResetPhoto()
{
    photoWidth = 0;
    photoHeight = 0;
}

// Writes the input to a file of its own, opened as a file channel the way
// Tk opens it (readers must see a real, seekable channel), and runs match
// and read as Tk would: each with the channel at its start and the
// `-format` string given (none when null), the read with the size the match
// reported and a region taken from the input's last bytes.
void FuzzFormat(Tk_PhotoImageFormat &format, const unsigned char *data, size_t size,
                const char *formatString)
{
    static char path[64];
    if (path[0] == '\0') {
        const char *dir = std::getenv("TMPDIR");
        std::snprintf(path, sizeof path, "%s/fuzz-%d", dir ? dir : "/tmp",
                      static_cast<int>(getpid()));
    }
    Tcl_Interp *interp = FuzzInterp();
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    int region[4] = {0, 0, 1 << 30, 1 << 30};
    if (size > 4) {
        const unsigned char *tail = data + size - 4;
        region[0] = tail[0] % 4 == 0 ? 0 : tail[1];
        region[1] = tail[0] % 4 == 0 ? 0 : tail[2];
        region[2] = tail[3] == 0 ? 1 << 30 : tail[3];
        region[3] = tail[3] == 0 ? 1 << 30 : tail[3] + 3;
    }

    Tcl_Channel chan = Tcl_OpenFileChannel(interp, path, "r", 0);
    if (chan == nullptr) {
        return;
    }
    Tcl_SetChannelOption(interp, chan, "-translation", "binary");
    Tcl_Obj *formatObj = formatString ? Tcl_NewStringObj(formatString, -1) : nullptr;
    if (formatObj) {
        Tcl_IncrRefCount(formatObj);
    }
    int width = 0;
    int height = 0;
    if (format.fileMatchProc(chan, path, formatObj, &width, &height, interp) &&
        static_cast<long long>(width) * height <= (1LL << 24)) {
        Tcl_Seek(chan, 0, SEEK_SET);
        FuzzResetPhoto();
        width = std::min(width - region[0], region[2]);
        height = std::min(height - region[1], region[3]);
        if (width > 0 && height > 0) {
            format.fileReadProc(interp, chan, path, formatObj, reinterpret_cast<Tk_PhotoHandle>(1),
                                0, 0, width, height, region[0], region[1]);
        }
    }
    if (formatObj) {
        Tcl_DecrRefCount(formatObj);
    }
    Tcl_Close(interp, chan);
    Tcl_ResetResult(interp);
}
