// A library that takes zlib's name (libz.so.1) and has none of its functions: found first on
// LD_LIBRARY_PATH, it plays a system without zlib for the program started so.
extern "C" int quelfar_no_zlib() { return 0; }
