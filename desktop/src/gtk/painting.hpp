#pragma once
// How the web view paints, chosen before GTK or WebKit starts a thread: the web process reads
// it from the environment it inherits.

namespace morvale::gtk {

// Without a graphics device (no render node under /dev/dri), WebKit's GPU painting runs on
// Mesa's software rasterizer, which compiles each new kind of drawing into machine code the
// first time it meets it: the Day page's first frame then waits hundreds of milliseconds for
// the compiler, which a bare page never meets. There, Skia paints with the processor instead;
// with a device, WebKit's own choice stays. A value the user set is kept either way.
void choose_painting();

}  // namespace morvale::gtk
