// The "jpeg" photo format: reads JPEG files with libjpeg, straight from the
// channel Tk opened, and puts the requested region into the photo in loads
// of rows. Writing JPEG is not supported.
//
// libjpeg reports errors by calling an exit hook that must not return; ours
// jumps back with longjmp. Every function that sets a resume point keeps only
// plain data in its frame, and all decoder state lives in one heap record
// that its owner releases after the jump.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tk.h>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "picFmt.h"
#include "tclResult.h"

namespace {

using toolkit::AppendResult;

// Bytes read from the channel at a time.
constexpr std::size_t JPEG_INPUT_BUFFER = 65536;
// Scanlines asked of libjpeg per call.
constexpr int JPEG_ROWS_PER_CALL = 16;
// Decoded rows are handed to Tk in loads of about this many bytes.
constexpr int JPEG_LOAD_BYTES = 1 << 18;

struct JpegErrorMgr {
    jpeg_error_mgr pub;  // first: the decompressor's err pointer is this record
    std::jmp_buf jumpBuffer;
    char message[JMSG_LENGTH_MAX];
};

// A libjpeg source manager reading through Tcl_Read.
struct ChannelSource {
    jpeg_source_mgr pub;  // first: the decompressor's src pointer is this record
    Tcl_Channel chan;
    bool startOfFile;
    bool hitEnd;  // the data ran out and a fake end marker was supplied
    JOCTET buffer[JPEG_INPUT_BUFFER];
};

struct JpegState {
    int width;
    int height;
    int numComponents;
    Tcl_Channel file;
    bool created;  // jpeg_CreateDecompress has run
    jpeg_decompress_struct cinfo;
    JpegErrorMgr error;
    ChannelSource source;
    unsigned char *pixels;  // one load of decoded rows, from malloc
    // Where decoded loads go: the photo, and the region's place in it.
    Tcl_Interp *interp;
    Tk_PhotoHandle photo;
    Tk_PhotoImageBlock block;
    int destX;
    int destY;
    bool putFailed;  // Tk refused a block; its message is in the result
};

/*
 * my_error_exit --
 *     libjpeg's error-exit hook: keeps libjpeg's text for the message and
 *     returns to the resume point of the call in progress.
 */
void my_error_exit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jumpBuffer, 1);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// At the end of the data libjpeg gets a fake end-of-image marker and a
// warning, as from its own stdio source; the reader decides afterwards
// whether pixels were missing. An empty file is an error at once.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<ChannelSource *>(cinfo->src);
    int count = Tcl_Read(src->chan, reinterpret_cast<char *>(src->buffer),
                         static_cast<int>(JPEG_INPUT_BUFFER));
    if (count <= 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->hitEnd = true;
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        count = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<std::size_t>(count);
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr *src = cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void AttachChannel(JpegState *state)
{
    ChannelSource &source = state->source;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    source.chan = state->file;
    source.startOfFile = true;
    source.hitEnd = false;
    state->cinfo.src = &source.pub;
}

/*
 * JpegReadInit --
 *     Creates the decompressor over the state's channel and reads the
 *     header, an image being required.
 * Results:
 *     0, with the header's size and component count in the state; 1 when
 *     libjpeg refused the data (its text in state->error.message).
 */
int JpegReadInit(JpegState *state)
{
    state->cinfo.err = jpeg_std_error(&state->error.pub);
    state->error.pub.error_exit = my_error_exit;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    jpeg_CreateDecompress(&state->cinfo, JPEG_LIB_VERSION, sizeof(state->cinfo));
    state->created = true;
    AttachChannel(state);
    jpeg_read_header(&state->cinfo, TRUE);
    state->width = static_cast<int>(state->cinfo.image_width);
    state->height = static_cast<int>(state->cinfo.image_height);
    state->numComponents = state->cinfo.num_components;
    return 0;
}

void JpegClose(JpegState *state)
{
    if (state->created) {
        jpeg_destroy_decompress(&state->cinfo);
    }
    std::free(state->pixels);
    std::free(state);
}

struct JpegCloser {
    void operator()(JpegState *state) const { JpegClose(state); }
};
using JpegStatePtr = std::unique_ptr<JpegState, JpegCloser>;

JpegStatePtr NewState(Tcl_Channel chan)
{
    auto *state = static_cast<JpegState *>(std::calloc(1, sizeof(JpegState)));
    if (state != nullptr) {
        state->file = chan;
    }
    return JpegStatePtr(state);
}

// Puts `rows` decoded rows, the load that starts `done` rows into the
// region, into the photo.
bool PutLoad(JpegState *state, int done, int rows)
{
    state->block.height = rows;
    if (Tk_PhotoPutBlock(state->interp, state->photo, &state->block, state->destX,
                         state->destY + done, state->block.width, rows,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        state->putFailed = true;
        return false;
    }
    return true;
}

// Keeps a message of our own where libjpeg's text would go; returns 1.
int SetMessage(JpegState *state, const char *message)
{
    std::snprintf(state->error.message, sizeof(state->error.message), "%s", message);
    return 1;
}

/*
 * JpegDecodeRegion --
 *     Decodes rows srcY .. srcY+height-1 and puts them, columns srcX on, into
 *     the photo in loads of about JPEG_LOAD_BYTES, which stay in the cache
 *     between libjpeg and Tk. A load holding rows that libjpeg made up after
 *     the data ran out is not put. The region is already clipped.
 * Results:
 *     0; 1 on a libjpeg error, on running out of memory, or when the data
 *     ended before the region was complete (message in state->error); 1
 *     with putFailed set when Tk refused a block.
 */
int JpegDecodeRegion(JpegState *state, int srcX, int srcY, int width, int height)
{
    j_decompress_ptr cinfo = &state->cinfo;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    jpeg_start_decompress(cinfo);

    // Whole rows are decoded: libjpeg's horizontal crop upsamples colour at
    // the crop's edges as if they were the image's, which changes pixels.
    const int components = cinfo->output_components;
    const int pitch = static_cast<int>(cinfo->output_width) * components;
    const int loadRows = std::clamp(JPEG_LOAD_BYTES / pitch, 1, height);
    state->pixels = static_cast<unsigned char *>(
        std::malloc(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(loadRows)));
    if (state->pixels == nullptr) {
        return SetMessage(state, "not enough memory for the image");
    }
    Tk_PhotoImageBlock &block = state->block;
    block.pixelPtr = state->pixels + static_cast<std::size_t>(srcX) * components;
    block.width = width;
    block.pitch = pitch;
    block.pixelSize = components;
    block.offset[0] = 0;
    block.offset[1] = components >= 3 ? 1 : 0;
    block.offset[2] = components >= 3 ? 2 : 0;
    block.offset[3] = components;  // beyond the pixel: JPEG images are opaque

    if (srcY > 0) {
        jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(srcY));
    }
    for (int done = 0; done < height;) {
        const int rows = std::min(loadRows, height - done);
        int filled = 0;
        while (filled < rows) {
            JSAMPROW pointers[JPEG_ROWS_PER_CALL];
            const int wanted = std::min(JPEG_ROWS_PER_CALL, rows - filled);
            for (int i = 0; i < wanted; ++i) {
                pointers[i] = state->pixels + static_cast<std::size_t>(filled + i) * pitch;
            }
            filled += static_cast<int>(
                jpeg_read_scanlines(cinfo, pointers, static_cast<JDIMENSION>(wanted)));
        }
        if (state->source.hitEnd) {
            return SetMessage(state, "Premature end of JPEG file");
        }
        if (!PutLoad(state, done, rows)) {
            return 1;
        }
        done += rows;
    }
    if (cinfo->output_scanline == cinfo->output_height) {
        jpeg_finish_decompress(cinfo);
    } else {
        jpeg_abort_decompress(cinfo);
    }
    return 0;
}

int FileMatch(Tcl_Channel chan, const char *, Tcl_Obj *, int *widthPtr, int *heightPtr,
              Tcl_Interp *)
{
    JpegStatePtr state = NewState(chan);
    if (!state || JpegReadInit(state.get()) != 0) {
        return 0;
    }
    *widthPtr = state->width;
    *heightPtr = state->height;
    return 1;
}

int JpegFailure(Tcl_Interp *interp, const char *fileName, const char *reason)
{
    AppendResult(interp, "error reading JPEG file \"", fileName, "\": ", reason);
    return TCL_ERROR;
}

int FileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX,
             int srcY)
{
    JpegStatePtr state = NewState(chan);
    if (!state) {
        return JpegFailure(interp, fileName, "not enough memory for the decoder");
    }
    if (JpegReadInit(state.get()) != 0) {
        return JpegFailure(interp, fileName, state->error.message);
    }
    if (srcX < 0 || srcY < 0 || srcX >= state->width || srcY >= state->height) {
        return TCL_OK;
    }
    width = std::min(width, state->width - srcX);
    height = std::min(height, state->height - srcY);
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    if (Tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK) {
        return TCL_ERROR;
    }
    state->interp = interp;
    state->photo = photo;
    state->destX = destX;
    state->destY = destY;
    if (JpegDecodeRegion(state.get(), srcX, srcY, width, height) != 0) {
        if (state->putFailed) {
            return TCL_ERROR;
        }
        return JpegFailure(interp, fileName, state->error.message);
    }
    return TCL_OK;
}

}  // namespace

extern "C" {

// No write procedure: JPEG is read only. Tk then answers a write with its own
// "image file format "jpeg" has no file writing capability", and a write whose
// format Tk has to guess (`p write out.tif`) goes to a format that can write
// instead of failing here.
TOOLKIT_EXPORT Tk_PhotoImageFormat FormatJpeg = {
    const_cast<char *>("jpeg"),  // name
    FileMatch,                   // fileMatchProc
    nullptr,                     // stringMatchProc: no string data
    FileRead,                    // fileReadProc
    nullptr,                     // stringReadProc
    nullptr,                     // fileWriteProc: none, see above
    nullptr,                     // stringWriteProc
    nullptr,                     // nextPtr
};

}  // extern "C"
