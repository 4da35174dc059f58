/* Registers CantiloApplet for binaries that link the applet's code. */
#ifndef APPLET_TEST_TYPE_H
#define APPLET_TEST_TYPE_H

namespace applet_test {

/* Once per process; GTK must be initialised. */
void register_applet_type ();

} // namespace applet_test

#endif
