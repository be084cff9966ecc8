// Package entry of libpicFmt: the registration commands of the photo
// formats and image_notify, which runs a script whenever a photo changes.

#include <algorithm>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tk.h>

#include "photoRead.h"
#include "picFmt.h"
#include "tclResult.h"

namespace {

// image_notify --------------------------------------------------------------
//
// Tk calls an image instance's change procedure from inside the operation
// that changes the photo (Tk_PhotoPutBlock, Tk_ImageChanged) and while it
// deletes the image or tears the application down; Tk code above it still
// holds the photo. So the change procedure only queues the change, and the
// scripts run later from an idle handler, as Tk's widgets redraw.

struct Change {
    int x, y, width, height;
};

struct Notification;

struct Queued {
    Notification *notification;
    Change change;
};
using ChangeQueue = std::list<Queued>;

struct Notifier;

// One per successful image_notify, until its photo is deleted or replaced.
struct Notification {
    Notifier *notifier;
    Tk_Window mainWindow;  // preserved: its flags tell a dying application
    std::string imageName;
    ClientData photo;  // Tk's data of the watched image, its identity
    std::string script;
    Tk_Image instance = nullptr;
    std::deque<ChangeQueue::iterator> queued;  // its entries in the queue, oldest first
    bool running = false;
    bool ended = false;
    std::list<std::unique_ptr<Notification>>::iterator self;  // its place in the notifier
};

// One per interpreter: its notifications and their queued changes, in the
// order Tk reported them.
struct Notifier {
    Tcl_Interp *interp;
    std::list<std::unique_ptr<Notification>> notifications;
    ChangeQueue queue;
    std::vector<Notification *> ended;   // waiting for Tk_FreeImage
    std::vector<ClientData> busyPhotos;  // photos whose scripts are running
    bool runScheduled = false;
    bool releaseScheduled = false;
};

constexpr const char NOTIFIER_KEY[] = "picFmt::notifier";

bool ApplicationGone(const Notification &notification)
{
    return Tcl_InterpDeleted(notification.notifier->interp) ||
           (reinterpret_cast<Tk_FakeWin *>(notification.mainWindow)->flags & TK_ALREADY_DEAD) != 0;
}

// False once the image is deleted (Tk clears its type before telling the
// instances) or replaced by `image create` under the same name.
bool WatchesLivePhoto(const Notification &notification)
{
    if (ApplicationGone(notification)) {
        return false;
    }
    const Tk_ImageType *type = nullptr;
    ClientData photo =
        Tk_GetImageMasterData(notification.notifier->interp, notification.imageName.c_str(), &type);
    return type != nullptr && photo == notification.photo;
}

void RunQueue(ClientData clientData);
void ReleaseEnded(ClientData clientData);

void ScheduleRun(Notifier &notifier)
{
    if (!notifier.runScheduled) {
        notifier.runScheduled = true;
        Tcl_DoWhenIdle(RunQueue, &notifier);
    }
}

void ScheduleRelease(Notifier &notifier)
{
    if (!notifier.releaseScheduled) {
        notifier.releaseScheduled = true;
        Tcl_DoWhenIdle(ReleaseEnded, &notifier);
    }
}

// Drops the notification's queued changes and hands it to ReleaseEnded:
// Tk_FreeImage must wait, since Tk may be walking the image's instances.
void End(Notification &notification)
{
    if (notification.ended) {
        return;
    }
    notification.ended = true;
    Notifier &notifier = *notification.notifier;
    for (ChangeQueue::iterator entry : notification.queued) {
        notifier.queue.erase(entry);
    }
    notification.queued.clear();
    notifier.ended.push_back(&notification);
    ScheduleRelease(notifier);
}

void QueueChange(Notification &notification, const Change &change)
{
    Notifier &notifier = *notification.notifier;
    notifier.queue.push_back({&notification, change});
    notification.queued.push_back(std::prev(notifier.queue.end()));
    ScheduleRun(notifier);
}

// The instance's change procedure. Changes made while a script of the same
// photo runs are not reported, as Tcl's variable traces do not fire while
// their script runs: a script that redraws its own photo would otherwise
// notify itself for ever.
void ChangeProc(ClientData clientData, int x, int y, int width, int height, int /*imageWidth*/,
                int /*imageHeight*/)
{
    auto &notification = *static_cast<Notification *>(clientData);
    if (notification.ended) {
        return;
    }
    if (!WatchesLivePhoto(notification)) {
        End(notification);
        return;
    }
    const std::vector<ClientData> &busy = notification.notifier->busyPhotos;
    if (std::find(busy.begin(), busy.end(), notification.photo) != busy.end()) {
        return;
    }
    try {
        QueueChange(notification, {x, y, width, height});
    } catch (const std::bad_alloc &) {
        // Tk gives a change procedure no way to fail; the change goes
        // unreported rather than unwinding through Tk.
    }
}

// Evaluates the script with the change appended, at global level. Whatever
// the script leaves in the interpreter is discarded, so a script run from
// `update` inside a command cannot disturb that command's result.
void Evaluate(Notification &notification, const Change &change)
{
    Tcl_Interp *interp = notification.notifier->interp;
    notification.running = true;
    notification.notifier->busyPhotos.push_back(notification.photo);
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);

    Tcl_Obj *command =
        Tcl_NewStringObj(notification.script.data(), static_cast<int>(notification.script.size()));
    Tcl_IncrRefCount(command);
    Tcl_AppendPrintfToObj(command, " %d %d %d %d", change.x, change.y, change.width, change.height);
    if (Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL) != TCL_OK && !Tcl_InterpDeleted(interp)) {
        Tcl_EvalEx(interp, "tkerror {image notification failure}", -1, TCL_EVAL_GLOBAL);
    }
    Tcl_DecrRefCount(command);

    Tcl_RestoreInterpState(interp, saved);
    notification.notifier->busyPhotos.pop_back();
    notification.running = false;
    if (notification.ended) {
        ScheduleRelease(*notification.notifier);  // it ended while its script ran
    }
}

// Idle handler: evaluates the queued changes in order, one script per
// change. A script may call `update`, which can run this again inside it;
// that inner run stops where the outer one's notification is next, so no
// script is evaluated inside itself and the order holds.
void RunQueue(ClientData clientData)
{
    auto &notifier = *static_cast<Notifier *>(clientData);
    notifier.runScheduled = false;
    Tcl_Interp *interp = notifier.interp;
    Tcl_Preserve(interp);
    while (!notifier.queue.empty()) {
        Queued next = notifier.queue.front();
        Notification &notification = *next.notification;
        if (notification.running) {
            break;
        }
        if (ApplicationGone(notification)) {
            End(notification);
            continue;
        }
        notification.queued.pop_front();
        notifier.queue.pop_front();
        Evaluate(notification, next.change);
    }
    Tcl_Release(interp);
}

void FreeNotification(Notification &notification)
{
    if (notification.instance != nullptr) {
        Tk_FreeImage(notification.instance);
    }
    Tcl_Release(notification.mainWindow);
}

// Frees the ended notifications whose scripts are not running. Called only
// where no Tk image code is on the stack: from the idle handler and at the
// start of image_notify (which keeps a name registered over and over from
// piling up dead instances that each new image of that name would revisit).
void ReleaseEndedNow(Notifier &notifier)
{
    std::vector<Notification *> waiting;
    for (Notification *notification : notifier.ended) {
        if (notification->running) {
            waiting.push_back(notification);
            continue;
        }
        FreeNotification(*notification);
        notifier.notifications.erase(notification->self);
    }
    notifier.ended = std::move(waiting);
}

void ReleaseEnded(ClientData clientData)
{
    auto &notifier = *static_cast<Notifier *>(clientData);
    notifier.releaseScheduled = false;
    ReleaseEndedNow(notifier);
}

// Deletion of the interpreter's notifier, after Tk has torn the application
// down (Tcl deletes the commands, "." among them, before associated data).
void DeleteNotifier(ClientData clientData, Tcl_Interp *)
{
    std::unique_ptr<Notifier> notifier(static_cast<Notifier *>(clientData));
    Tcl_CancelIdleCall(RunQueue, notifier.get());
    Tcl_CancelIdleCall(ReleaseEnded, notifier.get());
    for (const std::unique_ptr<Notification> &notification : notifier->notifications) {
        FreeNotification(*notification);
    }
}

Notifier &NotifierOf(Tcl_Interp *interp)
{
    auto *notifier = static_cast<Notifier *>(Tcl_GetAssocData(interp, NOTIFIER_KEY, nullptr));
    if (notifier == nullptr) {
        auto created = std::make_unique<Notifier>();
        created->interp = interp;
        notifier = created.release();
        Tcl_SetAssocData(interp, NOTIFIER_KEY, DeleteNotifier, notifier);
    }
    return *notifier;
}

int ImageNotifyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        return toolkit::Fail(interp, "usage: image_notify image widget proc");
    }
    Tk_Window mainWindow = Tk_MainWindow(interp);
    Tk_Window window =
        mainWindow ? Tk_NameToWindow(interp, Tcl_GetString(objv[2]), mainWindow) : nullptr;
    if (window == nullptr) {
        return toolkit::Fail(interp, "bad window path");
    }
    return toolkit::GuardMemory(interp, "not enough memory for image notification", [&] {
        Notifier &notifier = NotifierOf(interp);
        ReleaseEndedNow(notifier);

        auto notification = std::make_unique<Notification>();
        notification->notifier = &notifier;
        notification->mainWindow = mainWindow;
        notification->imageName = Tcl_GetString(objv[1]);
        notification->script = Tcl_GetString(objv[3]);
        auto self = notifier.notifications.insert(notifier.notifications.end(), nullptr);

        // The instance is taken on the main window, not on `widget`: Tk
        // keeps the window of an instance and uses it again when an image
        // of the same name is created, after `widget` may have gone.
        notification->instance = Tk_GetImage(interp, mainWindow, notification->imageName.c_str(),
                                             ChangeProc, notification.get());
        if (notification->instance == nullptr) {
            notifier.notifications.erase(self);
            return TCL_ERROR;
        }
        const Tk_ImageType *type = nullptr;
        notification->photo = Tk_GetImageMasterData(interp, notification->imageName.c_str(), &type);
        Tcl_Preserve(mainWindow);
        notification->self = self;
        *self = std::move(notification);
        return TCL_OK;
    });
}

// Registration ------------------------------------------------------------

int Register(Tk_PhotoImageFormat &format)
{
    Tk_CreatePhotoImageFormat(&format);
    return TCL_OK;
}

int FormatRawCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatRaw);
}
int FormatTiffCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatTiff);
}
int FormatJpegCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatJpeg);
}
int FormatSgiCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return Register(FormatSgi);
}

bool InitStubs(Tcl_Interp *interp)
{
    return Tcl_InitStubs(interp, "8.6", 0) != nullptr && Tk_InitStubs(interp, "8.6", 0) != nullptr;
}

}  // namespace

extern "C" {

TOOLKIT_EXPORT int Picfmt_Init(Tcl_Interp *interp)
{
    if (!InitStubs(interp)) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "image_notify", ImageNotifyCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatRaw", FormatRawCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatTiff", FormatTiffCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatJpeg", FormatJpegCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "formatSgi", FormatSgiCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "picFmt::pixelLimit", photoread::PixelLimitCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "picFmt", "1");
}

// Second load entry (`load libpicFmt.so Tiff`): registers the TIFF format
// alone, without commands or a package.
TOOLKIT_EXPORT int Tiff_Init(Tcl_Interp *interp)
{
    if (!InitStubs(interp)) {
        return TCL_ERROR;
    }
    return Register(FormatTiff);
}

}  // extern "C"
