// A libtiff handle as the "tiff" reader and writer open it: over an object
// of their own that reads and writes a Tcl channel, with handlers that belong
// to this handle alone, so libtiff's error text reaches the Tcl error of the call that
// owns the handle and nothing reaches the standard error stream.
#ifndef TIFFHANDLE_H
#define TIFFHANDLE_H

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

namespace tiffhandle {

// The largest single allocation libtiff may make for one handle. Strip, tile
// and table sizes are claims of the file; real ones are far smaller.
constexpr tmsize_t MAX_ALLOC = tmsize_t{1} << 28;

struct Closer {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using Handle = std::unique_ptr<TIFF, Closer>;

// What libtiff said about one handle: its first error and its first warning
// since the last Clear(), as "module: text" (the module left out where it is
// only the file name). Warnings are only kept, never shown: a few of them
// say that a decoder has run out of data and is inventing the rest.
class Messages {
public:
    explicit Messages(const char *fileName) : fileName_(fileName) {}

    bool HasError() const { return !error_.empty(); }
    const std::string &Error() const { return error_; }
    const std::string &Warning() const { return warning_; }
    void Clear()
    {
        error_.clear();
        warning_.clear();
    }

    static int KeepFirstError(TIFF *, void *user, const char *module, const char *format,
                              va_list args)
    {
        auto *self = static_cast<Messages *>(user);
        self->KeepFirst(self->error_, module, format, args);
        return 1;  // handled: libtiff's process-wide handler stays out of it
    }
    static int KeepFirstWarning(TIFF *, void *user, const char *module, const char *format,
                                va_list args)
    {
        auto *self = static_cast<Messages *>(user);
        self->KeepFirst(self->warning_, module, format, args);
        return 1;
    }

private:
    void KeepFirst(std::string &kept, const char *module, const char *format, va_list args)
    {
        if (!kept.empty()) {
            return;
        }
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        if (module != nullptr && *module != '\0' && std::strcmp(module, fileName_) != 0) {
            kept = std::string(module) + ": ";
        }
        kept += text;
    }

    const char *fileName_;
    std::string error_;
    std::string warning_;
};

// Client procedures that do nothing: no mapping, no closing (the client
// belongs to whoever opened the handle, which closes it and checks the
// result), no writing.
inline int NoClose(thandle_t)
{
    return 0;
}
inline int NoMap(thandle_t, void **, toff_t *)
{
    return 0;
}
inline void NoUnmap(thandle_t, void *, toff_t) {}
inline tmsize_t NoWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

// A client libtiff reads a handle's bytes through: Read, Seek and Size as
// libtiff's procedures have them, and Write where the handle is written.
template <class Client>
concept Source = requires(Client &client, void *data, tmsize_t size, toff_t offset, int whence)
{
    {
        client.Read(data, size)
        } -> std::same_as<tmsize_t>;
    {
        client.Seek(offset, whence)
        } -> std::same_as<toff_t>;
    {
        client.Size()
        } -> std::same_as<toff_t>;
};
template <class Client>
concept Sink = Source<Client> && requires(Client &client, const void *data, tmsize_t size)
{
    {
        client.Write(data, size)
        } -> std::same_as<tmsize_t>;
};

// libtiff's procedures for a client: each passes the call on to the object
// the handle was opened over.
template <Source Client>
struct ClientProcs {
    static Client &Of(thandle_t h) { return *static_cast<Client *>(h); }
    static tmsize_t Read(thandle_t h, void *data, tmsize_t size) { return Of(h).Read(data, size); }
    static tmsize_t Write(thandle_t h, void *data, tmsize_t size)
    {
        if constexpr (Sink<Client>) {
            return Of(h).Write(data, size);
        } else {
            return NoWrite(h, data, size);
        }
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        return Of(h).Seek(offset, whence);
    }
    static toff_t Size(thandle_t h) { return Of(h).Size(); }
};

// Opens a handle over `client`, with `messages` receiving its errors and
// libtiff's allocations capped. Null when libtiff refuses; its reason is then
// in `messages`.
template <Source Client>
Handle Open(const char *name, const char *mode, Client &client, Messages &messages)
{
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                          TIFFOpenOptionsFree);
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MAX_ALLOC);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Messages::KeepFirstError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Messages::KeepFirstWarning, &messages);
    using Procs = ClientProcs<Client>;
    return Handle(TIFFClientOpenExt(name, mode, &client, Procs::Read, Procs::Write, Procs::Seek,
                                    NoClose, Procs::Size, NoMap, NoUnmap, options.get()));
}

}  // namespace tiffhandle

#endif
