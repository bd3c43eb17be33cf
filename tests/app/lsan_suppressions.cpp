// Fontconfig keeps its font cache until the process ends; LeakSanitizer
// would otherwise report it in every window test of a sanitizer build.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
