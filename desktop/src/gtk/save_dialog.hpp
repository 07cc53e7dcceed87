#pragma once
// The native save dialog for "save_export": called on a worker thread, it shows a
// GtkFileChooserNative on the main thread and waits there for the user's answer.

#include <gtk/gtk.h>

#include "commands/commands.hpp"

namespace morvale::gtk {

// The dialog is transient for `parent`, which must outlive every call until
// stop_save_dialogs().
SaveDialog native_save_dialog(GtkWindow* parent);

// On the main thread, once the quit has begun and before `parent` goes: a call that reaches the
// main thread from then on shows no dialog and answers as a cancelled save.
void stop_save_dialogs();

}  // namespace morvale::gtk
