// A shared object that is no plug-in: it exports a function, but not the caption export.
// It keeps nothing that would pin it in memory once unloaded.
extern "C" __attribute__((visibility("default"))) int ZoltTest_NotAPlugIn() {
  return 42;
}
