// A library that takes zlib's name (libz.so.1) and has no memory to give, as zlib says it: each
// compressed stream that it is asked to start fails with Z_MEM_ERROR. Found first on
// LD_LIBRARY_PATH, it plays a system whose memory runs out as the kitty image is made.
extern "C" {
const char* zlibVersion() { return "1.2.13"; }
int deflateInit2_(void*, int, int, int, int, int, const char*, int) { return -4; }  // Z_MEM_ERROR
unsigned long deflateBound(void*, unsigned long size) { return size + 64; }
int deflate(void*, int) { return -2; }  // Z_STREAM_ERROR: no stream was started
int deflateEnd(void*) { return -2; }
unsigned long crc32(unsigned long crc, const unsigned char*, unsigned int) { return crc; }
}
