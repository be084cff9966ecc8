// image_notify, the command of libpicFmt that runs a script whenever a photo
// changes. Private to the package: its entry creates the command.
#ifndef IMAGENOTIFY_H
#define IMAGENOTIFY_H

#include <tcl.h>

namespace picfmt {

Tcl_ObjCmdProc ImageNotifyCmd;

}  // namespace picfmt

#endif
