#pragma once
// Timing marks for the launch benchmark (bench/launch.sh), on only when the environment holds
// MORVALE_BENCH_PROBE (not empty) at start-up: a script in the page then reports, on standard
// error with the wall-clock time in microseconds, when the page first holds a snapshot reply
// ("first-snapshot-us T demo=0|1") and the first frame painted with the Day page's body in it
// ("rows-painted-us T rows=N", N the timeline's rows). Without the variable nothing is added.

#include <webkit2/webkit2.h>

namespace morvale::gtk {

// Whether the probe was asked for; the environment is read once.
bool bench_probe_requested();

// Adds the probe's script and its message handler; call after the command channel's install,
// so that the script runs after the start-up script.
void install_bench_probe(WebKitUserContentManager* manager);

}  // namespace morvale::gtk
