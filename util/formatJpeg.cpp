// The "jpeg" photo format: reads JPEG files with libjpeg, straight from the
// channel Tk opened, and puts the requested region into the photo in loads
// of rows. Writing JPEG is not supported.
//
// A file cannot make us spend what its data cannot back: the frame size the
// header claims is checked against the file's length and the pixel limit,
// the whole-image buffer that progressive and multi-scan files need is
// capped, and so is the number of scans. When the data runs out before the
// rows being read, libjpeg warns and makes up grey rows; those rows fail the
// read instead of reaching the photo. A damaged restart interval followed by
// good data is read as libjpeg recovers it, as other readers show it,
// unless the format string asks for strict reading.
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
#include <optional>
#include <string>

#include <tk.h>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"

namespace {

// How the reader's messages name the file: "error reading JPEG file"; the
// class word of its error codes.
constexpr const char *READ_WHAT = "JPEG file";
constexpr const char *CODE_CLASS = "JPEG";
// The most scans a file may have unless its format string says otherwise
// (as djpeg's -maxscans): real files have a few dozen at most, and each scan
// of a progressive file passes over the whole image.
constexpr int DEFAULT_MAX_SCANS = 100;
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

// What the format string asks of a read: `jpeg ?-maxscans N? ?-strict BOOLEAN?`.
struct ReadOptions {
    int maxScans = DEFAULT_MAX_SCANS;
    bool strict = false;
};

struct JpegErrorMgr {
    jpeg_error_mgr pub;  // first: the decompressor's err pointer is this record
    std::jmp_buf jumpBuffer;
    char message[JMSG_LENGTH_MAX];
    // The last word of the error code for `message`.
    const char *detail;
    void (*standardEmit)(j_common_ptr, int);
    // Strict reading: the first warning about damaged data fails the read.
    bool strict;
    // The first warning that the data ran out (at the end of the file or at
    // a marker inside a scan that is not a restart marker), and which of the
    // two were seen.
    char ranOut[JMSG_LENGTH_MAX];
    bool hitEnd;
    bool hitMarker;
};

// A progress monitor that counts scans.
struct ScanLimit {
    jpeg_progress_mgr pub;  // first: the decompressor's progress pointer is this record
    int maxScans;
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
    ScanLimit scanLimit;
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
    err->detail = "INVALID";
    std::longjmp(err->jumpBuffer, 1);
}

// Whether a warning (its code and libjpeg's text) says that the data is
// damaged or ends early: libjpeg's texts for those begin "Corrupt JPEG
// data" (bad Huffman or arithmetic codes, a premature end of a scan,
// extraneous bytes, a wrong restart marker), or say that the file ended or
// the scans are inconsistent.
bool WarnsOfDamage(int code, const char *text)
{
    return std::strncmp(text, "Corrupt JPEG data", 17) == 0 || code == JWRN_JPEG_EOF ||
           code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION;
}

bool IsRestartMarker(int marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// libjpeg's message hook. Strict reading fails at the first warning of
// damage. Otherwise it notes the warnings that say the data ran out: at the
// end of the file, or at a marker inside a scan other than a restart marker
// (at a restart marker the interval was damaged and libjpeg goes on with
// the next one, as other readers do). Then libjpeg's standard manager does
// what it does with the message.
void EmitMessage(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (level < 0 && err->strict) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        if (WarnsOfDamage(code, text)) {
            (*err->standardEmit)(cinfo, level);
            std::memcpy(err->message, text, sizeof text);
            err->detail = "CORRUPT";
            std::longjmp(err->jumpBuffer, 1);
        }
    }
    const bool ranOut =
        code == JWRN_JPEG_EOF ||
        (code == JWRN_HIT_MARKER &&
         !IsRestartMarker(reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker));
    if (level < 0 && ranOut) {
        if (!err->hitEnd && !err->hitMarker) {
            (*cinfo->err->format_message)(cinfo, err->ranOut);
        }
        (code == JWRN_JPEG_EOF ? err->hitEnd : err->hitMarker) = true;
    }
    (*err->standardEmit)(cinfo, level);
}

// libjpeg's progress hook, called as it works through the input: stops a
// file with more scans than the limit before it costs another pass.
void CountScans(j_common_ptr cinfo)
{
    auto *limit = reinterpret_cast<ScanLimit *>(cinfo->progress);
    const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scans > limit->maxScans) {
        auto *err = reinterpret_cast<JpegErrorMgr *>(cinfo->err);
        std::snprintf(err->message, sizeof err->message,
                      "more than %d scans (raise the limit with -maxscans in the format)",
                      limit->maxScans);
        err->detail = "SCANS";
        std::longjmp(err->jumpBuffer, 1);
    }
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
int JpegReadInit(JpegState *state, const ReadOptions &options)
{
    state->cinfo.err = jpeg_std_error(&state->error.pub);
    state->error.strict = options.strict;
    state->scanLimit.pub.progress_monitor = CountScans;
    state->scanLimit.maxScans = options.maxScans;
    state->error.pub.error_exit = my_error_exit;
    state->error.standardEmit = state->error.pub.emit_message;
    state->error.pub.emit_message = EmitMessage;
    if (setjmp(state->error.jumpBuffer)) {
        return 1;
    }
    jpeg_CreateDecompress(&state->cinfo, JPEG_LIB_VERSION, sizeof(state->cinfo));
    state->created = true;
    state->cinfo.mem->max_memory_to_use = MAX_BUFFERED_BYTES + LIBJPEG_WORKING_BYTES;
    state->cinfo.progress = &state->scanLimit.pub;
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

// Keeps a message of our own where libjpeg's text would go, and the last
// word of its error code; returns 1.
int SetMessage(JpegState *state, const char *detail, const char *message)
{
    std::snprintf(state->error.message, sizeof(state->error.message), "%s", message);
    state->error.detail = detail;
    return 1;
}

int ReadFailure(Tcl_Interp *interp, const char *fileName, const JpegState &state)
{
    const char *detail = state.error.detail != nullptr ? state.error.detail : "INVALID";
    return photoread::ReadError(interp, {CODE_CLASS, "READ", detail}, READ_WHAT, fileName,
                                state.error.message);
}

// Whether libjpeg has made up data since the data ran out. The Huffman
// decoders warn when a scan needs bits past its end. The arithmetic decoder
// takes a marker as the legal end of a scan's data (encoders drop its
// trailing zero bytes, so a flat bottom of an image may cost no bytes at
// all), so for it only the end of the file tells. A missing end-of-image
// marker alone harms nothing.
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
 *     The header check that match and read share: the frame the header
 *     claims against the pixel limit, what the file can hold (`fileLength`
 *     bytes, -1 when unknown) and what decoding it costs, before anything
 *     is allocated for it.
 * Results:
 *     0; 1 with the reason in state->error.message.
 */
int CheckFrame(JpegState *state, std::int64_t fileLength)
{
    if (const std::optional<photoread::Refusal> limit =
            photoread::PixelLimitRefusal(state->width, state->height)) {
        return SetMessage(state, limit->detail, limit->reason.c_str());
    }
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
        return SetMessage(state, "TRUNCATED", reason);
    }
    if (BuffersWholeImage(cinfo) && buffered > MAX_BUFFERED_BYTES) {
        std::snprintf(reason, sizeof reason,
                      "a progressive or multi-scan frame of %u x %u pixels needs more than %lld "
                      "MiB to decode",
                      cinfo.image_width, cinfo.image_height,
                      static_cast<long long>(MAX_BUFFERED_BYTES >> 20));
        return SetMessage(state, "BUFFER", reason);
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
    return RowsInvented(state) ? SetMessage(state, "TRUNCATED", state->error.ranOut) : 0;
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
            return SetMessage(state, "TRUNCATED", state->error.ranOut);
        }
        state->rowsRead += static_cast<int>(got);
    }
    return 0;
}

// Reads the options of a format string (`jpeg ?-maxscans N? ?-strict
// BOOLEAN?`; null reads with the defaults). Returns nothing, with the
// message set when `interp` is given, for a string the read refuses.
std::optional<ReadOptions> ParseOptions(Tcl_Interp *interp, Tcl_Obj *format)
{
    ReadOptions options;
    if (format == nullptr) {
        return options;
    }
    int count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(interp, format, &count, &words) != TCL_OK) {
        return std::nullopt;
    }
    for (int i = 1; i < count; i += 2) {
        const std::string option = Tcl_GetString(words[i]);
        if (option != "-maxscans" && option != "-strict") {
            if (interp != nullptr) {
                toolkit::Fail(interp, {CODE_CLASS, "FORMAT", "OPTION"}, "bad jpeg format option \"",
                              option, "\": must be -maxscans or -strict");
            }
            return std::nullopt;
        }
        if (i + 1 >= count) {
            if (interp != nullptr) {
                toolkit::Fail(interp, {CODE_CLASS, "FORMAT", "VALUE"}, "the jpeg format option \"",
                              option, "\" needs a value");
            }
            return std::nullopt;
        }
        if (option == "-strict") {
            int strict = 0;
            if (Tcl_GetBooleanFromObj(interp, words[i + 1], &strict) != TCL_OK) {
                return std::nullopt;
            }
            options.strict = strict != 0;
        } else if (Tcl_GetIntFromObj(interp, words[i + 1], &options.maxScans) != TCL_OK ||
                   options.maxScans < 1) {
            if (interp != nullptr) {
                toolkit::Fail(interp, {CODE_CLASS, "FORMAT", "VALUE"},
                              "-maxscans must be a positive integer");
            }
            return std::nullopt;
        }
    }
    return options;
}

// Whether libjpeg refused the data before finding a JPEG's first marker:
// such a file is not ours.
bool NotJpeg(const JpegState &state)
{
    const int code = state.error.pub.msg_code;
    return code == JERR_NO_SOI || code == JERR_INPUT_EMPTY;
}

// A file that starts as a JPEG but whose header or format string the read
// refuses matches at the smallest size, so that Tk calls the read, which
// gives the reason.
int FileMatch(Tcl_Channel chan, const char *, Tcl_Obj *format, int *widthPtr, int *heightPtr,
              Tcl_Interp *)
{
    // Measured before libjpeg reads: the seeks would drop what it buffered.
    const std::int64_t fileLength = photoread::ChannelLength(chan);
    const std::optional<ReadOptions> options = ParseOptions(nullptr, format);
    JpegStatePtr state = NewState(chan);
    if (!state) {
        return 0;
    }
    if (JpegReadInit(state.get(), options.value_or(ReadOptions{})) != 0) {
        return NotJpeg(*state) ? 0 : photoread::MatchRefused(widthPtr, heightPtr);
    }
    if (!options || CheckFrame(state.get(), fileLength) != 0) {
        return photoread::MatchRefused(widthPtr, heightPtr);
    }
    *widthPtr = state->width;
    *heightPtr = state->height;
    return 1;
}

int FileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY)
{
    const std::optional<ReadOptions> options = ParseOptions(interp, format);
    if (!options) {
        return TCL_ERROR;
    }
    // Measured before libjpeg reads: the seeks would drop what it buffered.
    const std::int64_t fileLength = photoread::ChannelLength(chan);
    JpegStatePtr state = NewState(chan);
    if (!state) {
        return photoread::ReadError(interp, {CODE_CLASS, "MEMORY"}, READ_WHAT, fileName,
                                    "not enough memory for the decoder");
    }
    if (JpegReadInit(state.get(), *options) != 0 || CheckFrame(state.get(), fileLength) != 0) {
        return ReadFailure(interp, fileName, *state);
    }

    photoread::Request request{destX, destY, width, height, srcX, srcY};
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp, CODE_CLASS, READ_WHAT, fileName, state->width, state->height, request)) {
        return *ended;
    }
    if (JpegStart(state.get(), request.srcY) != 0) {
        return ReadFailure(interp, fileName, *state);
    }
    const int components = state->cinfo.output_components;
    const std::int64_t pitch = std::int64_t{state->cinfo.output_width} * components;
    const photoread::Layout layout =
        photoread::OpaqueLayout(components, pitch, std::int64_t{request.srcX} * components);
    return photoread::PutRows(interp, CODE_CLASS, READ_WHAT, fileName, photo, request, layout,
                              [&](unsigned char *load, int, int rows, int &complete) {
                                  if (JpegReadRows(state.get(), load, pitch, rows) == 0) {
                                      return TCL_OK;
                                  }
                                  complete = state->rowsRead;
                                  return ReadFailure(interp, fileName, *state);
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
