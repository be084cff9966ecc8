// image_notify: evaluates a script whenever a photo changes.
//
// Tk calls an image instance's change procedure from inside the operation
// that changes the photo (Tk_PhotoPutBlock, Tk_ImageChanged) and while it
// deletes the image or tears the application down; Tk code above it still
// holds the photo. So the change procedure only queues the change, and the
// scripts run later from an idle handler, as Tk's widgets redraw.
//
// Each interpreter has one queue of (notification, change) entries, in the
// order Tk reported the changes, and one idle handler that evaluates the
// queue from the front and then frees the notifications that have ended. A
// notification ends when its photo goes; its entries stay queued and are
// skipped when taken off, and it is freed once none is left. A script that
// calls `update` runs the handler inside itself: that inner run stops at the
// next entry of a script still running, which the outer run then takes, so
// no script is evaluated inside itself and the order holds.

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tk.h>

#include "imageNotify.h"
#include "tclResult.h"

namespace {

struct Change {
    int x, y, width, height;
};

struct Notifier;

// One per successful image_notify, until it has ended and been freed.
struct Notification {
    Notifier *notifier;
    Tk_Window mainWindow;  // preserved: its flags tell a dying application
    std::string imageName;
    ClientData photo;  // Tk's data of the watched image, its identity
    std::string script;
    Tk_Image instance = nullptr;
    int queued = 0;  // its entries in the notifier's queue
    bool running = false;
    bool ended = false;
};

struct Entry {
    Notification *notification;
    Change change;
};

// One per interpreter.
struct Notifier {
    Tcl_Interp *interp;
    std::vector<std::unique_ptr<Notification>> notifications;
    std::deque<Entry> queue;
    bool scheduled = false;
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

void Schedule(Notifier &notifier)
{
    if (!notifier.scheduled) {
        notifier.scheduled = true;
        Tcl_DoWhenIdle(RunQueue, &notifier);
    }
}

// Tk_FreeImage must wait for the idle handler: Tk may be walking the
// image's instances right now.
void End(Notification &notification)
{
    notification.ended = true;
    Schedule(*notification.notifier);
}

bool ScriptOfPhotoRunning(const Notifier &notifier, ClientData photo)
{
    return std::any_of(notifier.notifications.begin(), notifier.notifications.end(),
                       [photo](const std::unique_ptr<Notification> &notification) {
                           return notification->running && notification->photo == photo;
                       });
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
    Notifier &notifier = *notification.notifier;
    if (ScriptOfPhotoRunning(notifier, notification.photo)) {
        return;
    }
    try {
        notifier.queue.push_back({&notification, {x, y, width, height}});
        ++notification.queued;
        Schedule(notifier);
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
    Notifier &notifier = *notification.notifier;
    Tcl_Interp *interp = notifier.interp;
    if (!notifier.queue.empty()) {
        Schedule(notifier);  // for an `update` in the script
    }
    notification.running = true;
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
    notification.running = false;
}

void FreeNotification(Notification &notification)
{
    if (notification.instance != nullptr) {
        Tk_FreeImage(notification.instance);
    }
    Tcl_Release(notification.mainWindow);
}

// Frees the ended notifications that no running script and no queued entry
// still refers to. Called only where no Tk image code is on the stack: from
// the idle handler and at the start of image_notify (which keeps a name
// registered over and over from piling up dead instances that each new
// image of that name would revisit).
void FreeEnded(Notifier &notifier)
{
    std::vector<std::unique_ptr<Notification>> &all = notifier.notifications;
    for (auto it = all.begin(); it != all.end();) {
        Notification &notification = **it;
        if (notification.ended && !notification.running && notification.queued == 0) {
            FreeNotification(notification);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

// The idle handler.
void RunQueue(ClientData clientData)
{
    auto &notifier = *static_cast<Notifier *>(clientData);
    notifier.scheduled = false;
    Tcl_Interp *interp = notifier.interp;
    Tcl_Preserve(interp);
    while (!notifier.queue.empty()) {
        const Entry next = notifier.queue.front();
        Notification &notification = *next.notification;
        if (notification.running) {
            break;  // an `update` inside its script: the outer run takes it
        }
        notifier.queue.pop_front();
        --notification.queued;
        if (notification.ended) {
            continue;
        }
        if (ApplicationGone(notification)) {
            notification.ended = true;
            continue;
        }
        Evaluate(notification, next.change);
    }
    FreeEnded(notifier);
    Tcl_Release(interp);  // may delete the interpreter, and the notifier with it
}

// Deletion of the interpreter's notifier, after Tk has torn the application
// down (Tcl deletes the commands, "." among them, before associated data).
void DeleteNotifier(ClientData clientData, Tcl_Interp *)
{
    std::unique_ptr<Notifier> notifier(static_cast<Notifier *>(clientData));
    Tcl_CancelIdleCall(RunQueue, notifier.get());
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

int Attach(Tcl_Interp *interp, Tk_Window mainWindow, Tcl_Obj *imageName, Tcl_Obj *script)
{
    Notifier &notifier = NotifierOf(interp);
    FreeEnded(notifier);

    auto notification = std::make_unique<Notification>();
    notification->notifier = &notifier;
    notification->mainWindow = mainWindow;
    notification->imageName = Tcl_GetString(imageName);
    notification->script = Tcl_GetString(script);
    notifier.notifications.reserve(notifier.notifications.size() + 1);

    // The instance is taken on the main window, not on `widget`: Tk keeps
    // the window of an instance and uses it again when an image of the same
    // name is created, after `widget` may have gone.
    notification->instance = Tk_GetImage(interp, mainWindow, notification->imageName.c_str(),
                                         ChangeProc, notification.get());
    if (notification->instance == nullptr) {
        return TCL_ERROR;  // Tk's message and code: no such image
    }
    const Tk_ImageType *type = nullptr;
    notification->photo = Tk_GetImageMasterData(interp, notification->imageName.c_str(), &type);
    Tcl_Preserve(mainWindow);
    notifier.notifications.push_back(std::move(notification));  // cannot throw: reserved
    return TCL_OK;
}

}  // namespace

namespace picfmt {

int ImageNotifyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        return toolkit::Fail(interp, {"PICFMT", "USAGE"}, "usage: image_notify image widget proc");
    }
    Tk_Window mainWindow = Tk_MainWindow(interp);
    Tk_Window window =
        mainWindow ? Tk_NameToWindow(interp, Tcl_GetString(objv[2]), mainWindow) : nullptr;
    if (window == nullptr) {
        return toolkit::Fail(interp, {"PICFMT", "WINDOW", "UNKNOWN"}, "bad window path");
    }
    return toolkit::GuardMemory(interp, "PICFMT", "not enough memory for image notification",
                                [&] { return Attach(interp, mainWindow, objv[1], objv[3]); });
}

}  // namespace picfmt
