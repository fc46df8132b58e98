// The font library keeps its caches until the process ends; they are not
// ours to free, and the leak checker is told so here rather than through
// the environment of every test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
