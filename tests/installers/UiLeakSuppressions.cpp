// Fontconfig keeps its configuration cache for the life of the process and never
// frees it unless told to at exit; the leak checker of the sanitizer build is
// told to pass over it, so that windows can be tested under the checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
