// The libraries opened at run time: a symbol table is filled whole from its library or not at
// all, once, and its pointers are the library's own functions.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "host/posix/runtime_library.hpp"

// A name that no library has.
extern "C" int quelfar_no_such_function();

namespace {

using quelfar::host::load_symbols;
using quelfar::host::RuntimeLibrary;
using quelfar::host::SymbolBinding;

using Crc32 = uLong (*)(uLong crc, const Bytef* bytes, uInt size);

// zlib, which every Debian system has (zlib1g is essential), by both forms of entry.
#define ZLIB_CHECKSUMS(F, T) \
    F(adler32)               \
    T(crc32, Crc32)
struct ZlibChecksums {
    QUELFAR_SYMBOL_TABLE(ZLIB_CHECKSUMS)
};
const ZlibChecksums* zlib_checksums() { return load_symbols<ZlibChecksums>("libz.so.1", SymbolBinding::now); }

// The same library with one name it lacks among names it has.
#define ZLIB_AND_A_NAME_IT_LACKS(F, T) \
    F(crc32)                           \
    F(quelfar_no_such_function)        \
    F(adler32)
struct ZlibAndANameItLacks {
    QUELFAR_SYMBOL_TABLE(ZLIB_AND_A_NAME_IT_LACKS)
};
const ZlibAndANameItLacks* zlib_and_a_name_it_lacks() {
    return load_symbols<ZlibAndANameItLacks>("libz.so.1", SymbolBinding::lazy);
}

// A library that no system has.
#define NO_LIBRARY(F, T) F(crc32)
struct NoLibrary {
    QUELFAR_SYMBOL_TABLE(NO_LIBRARY)
};
const NoLibrary* no_library() { return load_symbols<NoLibrary>("libquelfar-not-installed.so.0", SymbolBinding::now); }

int stand_in() { return 0; }

std::uint32_t crc_of(Crc32 crc32, std::string_view text) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(RuntimeLibrary, FillsATableWholeWithTheLibrarysOwnFunctions) {
    const ZlibChecksums* const zlib = zlib_checksums();
    ASSERT_NE(zlib, nullptr);
    // The check values of CRC-32 and Adler-32 for "123456789".
    EXPECT_EQ(crc_of(zlib->crc32, "123456789"), 0xCBF43926U);
    const std::string_view digits = "123456789";
    EXPECT_EQ(zlib->adler32(1, reinterpret_cast<const Bytef*>(digits.data()), static_cast<uInt>(digits.size())),
              0x091E01DEU);
    // Filled once: the same table again.
    EXPECT_EQ(zlib_checksums(), zlib);
}

TEST(RuntimeLibrary, GivesNoTableWhenANameOrTheLibraryIsMissing) {
    EXPECT_EQ(zlib_and_a_name_it_lacks(), nullptr);
    EXPECT_EQ(no_library(), nullptr);
    // And the same answer later.
    EXPECT_EQ(zlib_and_a_name_it_lacks(), nullptr);
    EXPECT_EQ(no_library(), nullptr);
}

TEST(RuntimeLibrary, StaysIncompleteOnceANameWasMissing) {
    RuntimeLibrary zlib("libz.so.1", SymbolBinding::now);
    EXPECT_TRUE(zlib.complete());
    Crc32 crc32 = nullptr;
    int (*missing)() = &stand_in;
    zlib.find(missing, "quelfar_no_such_function");
    EXPECT_EQ(missing, nullptr);
    zlib.find(crc32, "crc32");
    ASSERT_NE(crc32, nullptr);
    EXPECT_EQ(crc_of(crc32, "123456789"), 0xCBF43926U);
    EXPECT_FALSE(zlib.complete());

    // A library that did not open finds nothing, and says so.
    RuntimeLibrary absent("libquelfar-not-installed.so.0", SymbolBinding::lazy);
    EXPECT_FALSE(absent.complete());
    absent.find(crc32, "crc32");
    EXPECT_EQ(crc32, nullptr);
}

}  // namespace
