// The font configuration library behind the outline text keeps a few one-time allocations
// of its start-up without a pointer to them; under the leak checker they are not leaks of
// the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
