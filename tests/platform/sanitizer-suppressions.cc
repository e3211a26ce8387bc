// Leaks that the leak checker finds in system libraries of the desktop
// stack (fontconfig's caches and JavaScriptCore's per-thread data live until
// the process ends; the accessibility bridge's libdbus connection; what
// library constructors allocate at load). Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:_dl_init\n";
}
