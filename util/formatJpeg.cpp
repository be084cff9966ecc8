// The "jpeg" photo format: reads JPEG files with libjpeg, straight from the
// channel Tk opened, and puts the requested region into the photo in loads
// of rows. Writing JPEG is not supported.
//
// A file cannot make us spend what its data cannot back: the frame size the
// header claims is checked against the file's length, and the whole-image
// buffer that progressive and multi-scan files need is capped. When the
// data runs out before the rows being read, libjpeg warns and makes up grey
// rows; those rows fail the read instead of reaching the photo.
//
// libjpeg reports errors by calling an exit hook that must not return; ours
// jumps back with longjmp. Every function that sets a resume point keeps only
// plain data in its frame, and all decoder state lives in one heap record
// that its owner releases after the jump.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tk.h>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"

namespace {

// How the reader's messages name the file: "error reading JPEG file".
constexpr const char *READ_WHAT = "JPEG file";
// Bytes read from the channel at a time.
constexpr std::size_t JPEG_INPUT_BUFFER = 65536;
// Scanlines asked of libjpeg per call.
constexpr int JPEG_ROWS_PER_CALL = 16;
// The largest whole-image coefficient buffer a progressive or multi-scan
// file may ask for: 1 GiB holds a 4:2:0 colour photo of about 350
// megapixels (3 bytes a pixel) or a grey one of 500 (2 bytes a pixel).
constexpr std::int64_t MAX_BUFFERED_BYTES = std::int64_t{1} << 30;
// What libjpeg may allocate beside that buffer (rows in work for frames up
// to 65500 pixels wide, tables); together they are libjpeg's memory cap.
constexpr std::int64_t LIBJPEG_WORKING_BYTES = std::int64_t{64} << 20;
// Every block of a Huffman-coded file costs at least one bit of data.
constexpr std::int64_t MAX_BLOCKS_PER_BYTE = 8;

struct JpegErrorMgr {
    jpeg_error_mgr pub;  // first: the decompressor's err pointer is this record
    std::jmp_buf jumpBuffer;
    char message[JMSG_LENGTH_MAX];
    void (*standardEmit)(j_common_ptr, int);
    // The first warning that the data ran out (at the end of the file or at
    // a marker inside a scan), and which of the two were seen.
    char ranOut[JMSG_LENGTH_MAX];
    bool hitEnd;
    bool hitMarker;
};

// A libjpeg source manager reading Tk's channel.
struct ChannelSource {
    jpeg_source_mgr pub;  // first: the decompressor's src pointer is this record
    Tcl_Channel chan;
    bool startOfFile;
    JOCTET buffer[JPEG_INPUT_BUFFER];
};

struct JpegState {
    int width;
    int height;
    Tcl_Channel file;
    bool created;  // jpeg_CreateDecompress has run
    jpeg_decompress_struct cinfo;
    JpegErrorMgr error;
    ChannelSource source;
    int rowsRead;  // rows of the load being filled that libjpeg has delivered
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

// libjpeg's message hook: notes the warnings that say the data ran out,
// then lets libjpeg's standard manager do what it does with the message.
void EmitMessage(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        if (!err->hitEnd && !err->hitMarker) {
            (*cinfo->err->format_message)(cinfo, err->ranOut);
        }
        (code == JWRN_JPEG_EOF ? err->hitEnd : err->hitMarker) = true;
    }
    (*err->standardEmit)(cinfo, level);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// At the end of the data libjpeg gets a fake end-of-image marker and a
// warning, as from its own stdio source; the reader decides afterwards
// whether pixels were missing. An empty file is an error at once.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<ChannelSource *>(cinfo->src);
    // Straight from the driver of Tk's binary channel: one system call a
    // fill instead of one per channel buffer.
    int count = Tcl_ReadRaw(src->chan, reinterpret_cast<char *>(src->buffer),
                            static_cast<int>(JPEG_INPUT_BUFFER));
    if (count <= 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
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
    state->error.standardEmit = state->error.pub.emit_message;
    state->error.pub.emit_message = EmitMessage;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    jpeg_CreateDecompress(&state->cinfo, JPEG_LIB_VERSION, sizeof(state->cinfo));
    state->created = true;
    state->cinfo.mem->max_memory_to_use = MAX_BUFFERED_BYTES + LIBJPEG_WORKING_BYTES;
    AttachChannel(state);
    jpeg_read_header(&state->cinfo, TRUE);
    state->width = static_cast<int>(state->cinfo.image_width);
    state->height = static_cast<int>(state->cinfo.image_height);
    return 0;
}

void JpegClose(JpegState *state)
{
    if (state->created) {
        jpeg_destroy_decompress(&state->cinfo);
    }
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

// Keeps a message of our own where libjpeg's text would go; returns 1.
int SetMessage(JpegState *state, const char *message)
{
    std::snprintf(state->error.message, sizeof(state->error.message), "%s", message);
    return 1;
}

// Whether libjpeg has made up data since the data ran out. The Huffman
// decoders warn when a scan needs bits past its end; the arithmetic
// decoder takes a marker as the legal end of a scan, so for it only the
// end of the file tells. A missing end-of-image marker alone harms nothing.
bool RowsInvented(const JpegState *state)
{
    return state->error.hitMarker || (state->cinfo.arith_code && state->error.hitEnd);
}

std::int64_t RoundUp(std::int64_t value, std::int64_t step)
{
    return (value + step - 1) / step * step;
}

// Progressive and multi-scan files are decoded through a buffer of the
// whole image's coefficients.
bool BuffersWholeImage(const jpeg_decompress_struct &cinfo)
{
    return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

/*
 * CheckFrame --
 *     Checks the frame the header claims against what the file can hold
 *     (`fileLength` bytes, -1 when unknown) and what decoding it costs,
 *     before anything is allocated for it.
 * Results:
 *     0; 1 with the reason in state->error.message.
 */
int CheckFrame(JpegState *state, std::int64_t fileLength)
{
    const jpeg_decompress_struct &cinfo = state->cinfo;
    std::int64_t blocks = 0;
    std::int64_t buffered = 0;  // as libjpeg sizes it: whole MCUs of each component
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info &component = cinfo.comp_info[ci];
        blocks += std::int64_t{component.width_in_blocks} * component.height_in_blocks;
        buffered += RoundUp(component.width_in_blocks, component.h_samp_factor) *
                    RoundUp(component.height_in_blocks, component.v_samp_factor) *
                    std::int64_t{sizeof(JBLOCK)};
    }
    char reason[JMSG_LENGTH_MAX];
    if (!cinfo.arith_code && fileLength >= 0 && blocks > MAX_BLOCKS_PER_BYTE * fileLength) {
        std::snprintf(reason, sizeof reason,
                      "a frame of %u x %u pixels needs more data than the file's %lld bytes",
                      cinfo.image_width, cinfo.image_height, static_cast<long long>(fileLength));
        return SetMessage(state, reason);
    }
    if (BuffersWholeImage(cinfo) && buffered > MAX_BUFFERED_BYTES) {
        std::snprintf(reason, sizeof reason,
                      "a progressive or multi-scan frame of %u x %u pixels needs more than %lld "
                      "MiB to decode",
                      cinfo.image_width, cinfo.image_height,
                      static_cast<long long>(MAX_BUFFERED_BYTES >> 20));
        return SetMessage(state, reason);
    }
    return 0;
}

/*
 * JpegStart --
 *     Starts decoding (a progressive or multi-scan file is read whole
 *     here) and skips the rows above the region.
 * Results:
 *     0; 1 on a libjpeg error or when rows were made up (message in
 *     state->error.message).
 */
int JpegStart(JpegState *state, int srcY)
{
    j_decompress_ptr cinfo = &state->cinfo;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    jpeg_start_decompress(cinfo);
    if (srcY > 0) {
        jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(srcY));
    }
    return RowsInvented(state) ? SetMessage(state, state->error.ranOut) : 0;
}

/*
 * JpegReadRows --
 *     Decodes the next `rows` whole rows into `load`, `pitch` bytes apart.
 *     Whole rows: libjpeg's horizontal crop upsamples colour at the crop's
 *     edges as if they were the image's, which changes pixels.
 * Results:
 *     0; 1 on a libjpeg error or when libjpeg made up rows (message in
 *     state->error.message), with state->rowsRead rows from the top of the
 *     load good.
 */
int JpegReadRows(JpegState *state, unsigned char *load, std::int64_t pitch, int rows)
{
    j_decompress_ptr cinfo = &state->cinfo;
    state->rowsRead = 0;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    while (state->rowsRead < rows) {
        JSAMPROW pointers[JPEG_ROWS_PER_CALL];
        const int wanted = std::min(JPEG_ROWS_PER_CALL, rows - state->rowsRead);
        for (int i = 0; i < wanted; ++i) {
            pointers[i] = load + (state->rowsRead + i) * pitch;
        }
        const auto got = jpeg_read_scanlines(cinfo, pointers, static_cast<JDIMENSION>(wanted));
        if (RowsInvented(state)) {
            return SetMessage(state, state->error.ranOut);
        }
        state->rowsRead += static_cast<int>(got);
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

int FileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY)
{
    // Measured before libjpeg reads: the seeks would drop what it buffered.
    const std::int64_t fileLength = photoread::ChannelLength(chan);
    JpegStatePtr state = NewState(chan);
    if (!state) {
        return photoread::ReadError(interp, READ_WHAT, fileName,
                                    "not enough memory for the decoder");
    }
    if (JpegReadInit(state.get()) != 0 || CheckFrame(state.get(), fileLength) != 0) {
        return photoread::ReadError(interp, READ_WHAT, fileName, state->error.message);
    }

    photoread::Request request{destX, destY, width, height, srcX, srcY};
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp, READ_WHAT, fileName, state->width, state->height, request)) {
        return *ended;
    }
    if (JpegStart(state.get(), request.srcY) != 0) {
        return photoread::ReadError(interp, READ_WHAT, fileName, state->error.message);
    }
    const int components = state->cinfo.output_components;
    const std::int64_t pitch = std::int64_t{state->cinfo.output_width} * components;
    const photoread::Layout layout =
        photoread::OpaqueLayout(components, pitch, std::int64_t{request.srcX} * components);
    return photoread::PutRows(interp, READ_WHAT, fileName, photo, request, layout,
                              [&](unsigned char *load, int, int rows, int &complete) {
                                  if (JpegReadRows(state.get(), load, pitch, rows) == 0) {
                                      return TCL_OK;
                                  }
                                  complete = state->rowsRead;
                                  return photoread::ReadError(interp, READ_WHAT, fileName,
                                                              state->error.message);
                              });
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
