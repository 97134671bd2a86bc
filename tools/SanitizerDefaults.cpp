// LeakSanitizer settings for the tools, which load the bundle with dlopen. Libraries that the
// bundle pulls in (Pango, cairo, fontconfig) allocate process-lifetime data in their static
// initialisers and caches and never free it; those are not our leaks. Full unwinding lets the
// suppression see the loader's initialiser frame. Without a sanitizer these hooks are unused.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:_dl_init\n";
}
