// Fontconfig keeps its configuration cache for the life of the process and never
// frees it unless told to at exit; the leak checker of the sanitizer build is
// told to pass over it, so that windows can be tested under the checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Qt is not built with the thread checker: a large window's image is converted on
// Qt's pooled threads, which synchronise in code the checker cannot see, so races
// reported inside Qt's own libraries are passed over. The windows themselves run
// on one thread.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }
