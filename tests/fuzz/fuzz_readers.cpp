// libFuzzer target of the three database readers (get_lines_data,
// get_ionization_energies, get_levels_data).  The first byte of an input picks
// the reader, the rest is the file.  Besides the sanitizers' findings, it
// aborts when an error text or a table key that reaches Python is not valid
// UTF-8, when a key holds a double quote, or when a reader throws anything
// but a std::exception.  Build and run by hand: see CMakeLists.txt here.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "atomic_data/databases.hpp"

namespace {

std::string file_name;

bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        std::size_t len = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        if (len == 3) {
            const unsigned cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (len == 4) {
            const unsigned cp =
                ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        }
        i += len;
    }
    return true;
}

void require(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_readers: %s: %s\n", what, text.c_str());
    std::abort();
}

template <class Table>
void check_keys(const Table& table) {
    for (const auto& entry : table) {
        require(valid_utf8(entry.first), "table key is not valid UTF-8", entry.first);
        require(entry.first.find('"') == std::string::npos, "table key holds a double quote", entry.first);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/corvane_fuzz_readers_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    file_name = name;
    std::atexit([] { std::remove(file_name.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* f = std::fopen(file_name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    try {
        switch (data[0] % 3) {
            case 0:
                check_keys(corvane::get_lines_data(file_name));
                break;
            case 1:
                check_keys(corvane::get_ionization_energies(file_name));
                break;
            default:
                check_keys(corvane::get_levels_data(file_name));
                break;
        }
    } catch (const std::exception& e) {
        require(valid_utf8(e.what()), "error text is not valid UTF-8", e.what());
    } catch (...) {
        require(false, "a reader threw something that is not a std::exception", "");
    }
    return 0;
}
