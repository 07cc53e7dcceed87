#pragma once
// The native save dialog for "save_export": called on a worker thread, it shows a
// GtkFileChooserNative on the main thread and waits there for the user's answer.

#include <gtk/gtk.h>

#include "commands/commands.hpp"

namespace morvale::gtk {

// The dialog is transient for `parent`, which must outlive every call.
SaveDialog native_save_dialog(GtkWindow* parent);

}  // namespace morvale::gtk
