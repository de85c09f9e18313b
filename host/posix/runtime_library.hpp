// Shared libraries opened at run time, and the symbol tables filled from them.
//
// A back-end that needs a library only on its own path (SDL2 and the display servers' client
// libraries for the window, zlib for the terminal's kitty images) is not linked with it: every
// start on another path would load it for nothing. It lists what it calls as a symbol table
// instead, a struct of pointers typed by the library's own header, which is filled once, the
// first time the back-end asks for it, and used for the rest of the run:
//
//   #define QUELFAR_ZLIB_SYMBOLS(F, T) F(deflate) F(crc32)
//   struct ZlibApi { QUELFAR_SYMBOL_TABLE(QUELFAR_ZLIB_SYMBOLS) };
//   const ZlibApi* zlib = load_symbols<ZlibApi>("libz.so.1", SymbolBinding::now);
//   if (zlib != nullptr) zlib->deflate(&stream, Z_FINISH);
//
// In a list, F(name) is a pointer typed as the included header declares `name` (a function or
// an object); T(name, type) one of the type named, for a name whose header is not included (an
// alias: a type with a comma would split the macro's arguments).
//
// A table is all or nothing: when the library or any one name of it is missing, load_symbols
// gives nullptr, every time, and the back-end does without the library. The library stays
// loaded for the rest of the process whether the table is complete or not: its constructors may
// have started threads or registered handlers, and the pointers into it are used to the end.
#pragma once

#include <cstdint>

namespace quelfar::host {

// When the dynamic loader binds the library's own calls into other libraries: at the first call
// of each (lazy: the fewest relocations at load, for a large library such as SDL2) or all at
// once as it loads (now).
enum class SymbolBinding : std::uint8_t { lazy, now };

// One shared library, opened by its soname from the loader's search path (LD_LIBRARY_PATH
// first), local to its users: its names do not resolve the names of libraries loaded later. An
// open of a library the process has loaded already (SDL's video drivers open the display
// servers' libraries) gives that same copy.
class RuntimeLibrary {
public:
    RuntimeLibrary(const char* file, SymbolBinding binding);

    // Points `pointer` at `name` in the library: nullptr, and the library incomplete, when the
    // library has no such name or did not open.
    template <typename Pointer>
    void find(Pointer& pointer, const char* name) {
        void* const address = address_of(name);
        pointer = reinterpret_cast<Pointer>(address);
        complete_ = complete_ && address != nullptr;
    }

    // Whether the library opened and had every name looked up so far.
    bool complete() const { return handle_ != nullptr && complete_; }

private:
    void* address_of(const char* name) const;

    void* handle_;         // the loader's handle; never closed
    bool complete_{true};  // no name looked up was missing
};

// The symbol table `Table`, filled from the library `file` at the first call; later calls give
// the same answer without looking anything up again (a table is filled from one library: their
// `file` and `binding` are not read). nullptr when the library or one of its names is missing.
template <typename Table>
const Table* load_symbols(const char* file, SymbolBinding binding) {
    static Table table{};
    static const bool complete = [&] {
        RuntimeLibrary library(file, binding);
        table.find_in(library);
        return library.complete();
    }();
    return complete ? &table : nullptr;
}

}  // namespace quelfar::host

// The members of a symbol table and its `find_in(RuntimeLibrary&)`, from the list LIST(F, T).
#define QUELFAR_SYMBOL_TABLE(LIST)                               \
    LIST(QUELFAR_SYMBOL_POINTER, QUELFAR_SYMBOL_POINTER_OF_TYPE) \
    void find_in(::quelfar::host::RuntimeLibrary& library) { LIST(QUELFAR_SYMBOL_FIND, QUELFAR_SYMBOL_FIND) }
// NOLINTBEGIN(bugprone-macro-parentheses): each expands to a declaration or a statement
#define QUELFAR_SYMBOL_POINTER(name) decltype(&::name) name{nullptr};
#define QUELFAR_SYMBOL_POINTER_OF_TYPE(name, type) type name{nullptr};
#define QUELFAR_SYMBOL_FIND(name, ...) library.find(name, #name);
// NOLINTEND(bugprone-macro-parentheses)
