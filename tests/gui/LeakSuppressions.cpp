// LeakSanitizer suppressions for the GUI test program only (no effect in a
// build without -fsanitize=address). GTK's font and desktop-bus libraries
// keep caches and one-time allocations for the life of the process, which
// LeakSanitizer reports at exit; none of them comes from this project's code,
// which allocates nothing through these libraries.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n";
}
