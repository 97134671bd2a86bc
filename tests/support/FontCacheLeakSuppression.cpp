// LeakSanitizer: fontconfig keeps its pattern and font-set caches (filled through Pango) for
// the life of the process and never frees them; those are not our leaks. Every other leak,
// cairo surfaces and Pango layouts of our own included, is still reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
