// A library that takes zlib's name (libz.so.1) and is broken the way no zlib should be: its
// streams start, and then deflate answers Z_OK to every call. Built in two forms, each found
// first on LD_LIBRARY_PATH by a program started so:
//   without QUELFAR_ZLIB_ENDLESS: deflate takes no input and writes nothing, for ever;
//   with it: deflate fills all the room it is given, takes no input and never ends the stream.
#include <zlib.h>

#include <cstring>

extern "C" {
const char* zlibVersion() { return ZLIB_VERSION; }
int deflateInit2_(z_streamp, int, int, int, int, int, const char*, int) { return Z_OK; }
uLong deflateBound(z_streamp, uLong size) { return size + 64; }
int deflate(z_streamp stream, int) {
#ifdef QUELFAR_ZLIB_ENDLESS
    std::memset(stream->next_out, 0, stream->avail_out);
    stream->next_out += stream->avail_out;
    stream->avail_out = 0;
#else
    (void)stream;
#endif
    return Z_OK;
}
int deflateEnd(z_streamp) { return Z_OK; }
uLong crc32(uLong crc, const Bytef*, uInt) { return crc; }
}
