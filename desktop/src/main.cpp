// The desktop program: a GTK window with the packaged web interface, a tray icon and the
// background import.
#include "gtk/app.hpp"

int main(int argc, char** argv) {
    return morvale::gtk::app_main(argc, argv);
}
