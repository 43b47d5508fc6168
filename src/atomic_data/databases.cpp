// The three CSV atomic databases, the global per-ion tables, the database
// directory and the loader with its console report.
//
// fast-cpp-csv-parser splits the rows, trims blanks and tabs and checks the
// header.  Numeric cells are taken as text and parsed here: the library's own
// number parsing misrounds decimals, accepts "-", "." and "1e", turns "1e400"
// into infinity and spins on exponents such as "1e-9999999999".
#include "atomic_data/databases.hpp"

// The library's error texts copy file names with strncpy into fixed buffers,
// truncating on purpose (a warning of GCC only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#include <libfccp/csv.h>
#pragma GCC diagnostic pop
#else
#include <libfccp/csv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "atomic_data/refusal.hpp"

namespace corvane {

namespace {
// Defined before the tables, so that it is destroyed after them at exit.
std::string database_path = "databases";
bool databases_loaded = false;
}  // namespace

LineTable LINES;
LineTable LINES_BACKUP;
IonizationTable IONIZATION_ENERGIES;
LevelTable LEVELS;

namespace {

// ---------------------------------------------------------------------------
// File source
// ---------------------------------------------------------------------------

// Reads the file unbuffered like the library's own source, and delivers a
// final line end when the file lacks one.  The library's line splitter looks
// at the byte behind the data to find the end of an unterminated last line;
// that byte is uninitialised (or stale, in a refilled buffer) and may be a
// line end, which sends the splitter past the data.  A terminated last line
// avoids that path.  The line end comes with the read that reaches the end of
// the file: the library asks for more only when its first read filled the
// buffer, so a small file gets no second read.
//
// The library splits lines at LF only (and drops the CR of a CR LF), so a
// file whose lines end in CR alone would be read as one long header line
// and fail with a misleading missing-column error; a CR followed by anything
// but LF is refused here, naming the line.  (A CR as the very last byte gets
// its LF from the final line end above.)
class FileSource : public io::ByteSourceBase {
public:
    FileSource(std::FILE* file, std::string file_name) : file_(file), file_name_(std::move(file_name)) {
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~FileSource() override { std::fclose(file_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int read(char* buffer, int size) override {
        if (finished_ || size <= 0) return 0;
        const std::size_t wanted = static_cast<std::size_t>(size);
        std::size_t n = std::fread(buffer, 1, wanted, file_);
        if (n > 0) {
            check_line_ends(buffer, n);
            note(buffer, n);
        }
        if (n == wanted) return static_cast<int>(n);
        // A short read: the end of the file.
        finished_ = true;
        if (lacks_line_end()) buffer[n++] = '\n';
        return static_cast<int>(n);
    }

private:
    // An empty file (or one holding only a byte-order mark) stays without lines.
    bool lacks_line_end() const {
        const bool only_bom = total_ == 3 && std::memcmp(head_, "\xEF\xBB\xBF", 3) == 0;
        return total_ > 0 && last_ != '\n' && !only_bom;
    }

    void note(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && total_ + i < sizeof head_; ++i) head_[total_ + i] = data[i];
        total_ += n;
        last_ = data[n - 1];
    }

    // Throws when a CR is followed by a byte other than LF (also across reads).
    void check_line_ends(const char* data, std::size_t n) {
        if (total_ > 0 && last_ == '\r' && data[0] != '\n') lone_cr(0, data);
        for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\r', n - (p - data)))) != nullptr;
             ++p) {
            if (p + 1 < data + n && p[1] != '\n') lone_cr(static_cast<std::size_t>(p - data), data);
        }
        line_ends_ += static_cast<std::uint64_t>(std::count(data, data + n, '\n'));
    }

    [[noreturn]] void lone_cr(std::size_t at, const char* data) const {
        const std::uint64_t line = line_ends_ + static_cast<std::uint64_t>(std::count(data, data + at, '\n')) + 1;
        throw Refused<std::runtime_error>(
            "Line " + std::to_string(line) + " of file \"" + file_name_ +
            "\" holds a carriage return (CR) not followed by a line feed (LF): lines must end "
            "in LF or CR LF, not in CR alone.");
    }

    std::FILE* file_;
    std::string file_name_;
    std::uint64_t line_ends_ = 0;  // LF bytes in the reads before the current one
    bool finished_ = false;
    std::uint64_t total_ = 0;
    char head_[3] = {0, 0, 0};
    char last_ = '\0';
};

// Length of the longest prefix of text (size bytes) of at most limit bytes
// that does not end inside a UTF-8 character.  Error texts reach Python, which
// needs valid UTF-8, and the library's errors keep fixed numbers of bytes.
std::size_t utf8_prefix(const char* text, std::size_t size, std::size_t limit) {
    if (size <= limit) return size;
    size = limit;
    // A character has at most three continuation bytes.
    for (int k = 0; k < 3 && size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80; ++k) --size;
    return size;
}

// The file name as the library's errors show it (at most 255 bytes).
std::string shown_name(const std::string& file_name) {
    return file_name.substr(0, utf8_prefix(file_name.data(), file_name.size(), io::error::max_file_name_length));
}

std::unique_ptr<io::ByteSourceBase> open_source(const std::string& file_name) {
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) {
        const int code = errno;
        io::error::can_not_open_file err;
        err.set_errno(code);
        err.set_file_name(shown_name(file_name).c_str());
        throw err;
    }
    return std::unique_ptr<io::ByteSourceBase>(new FileSource(file, file_name));
}

template <unsigned Columns>
using Reader =
    io::CSVReader<Columns, io::trim_chars<' ', '\t'>, io::no_quote_escape<','>, io::throw_on_overflow, io::no_comment>;

// ---------------------------------------------------------------------------
// Numeric cells
// ---------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Parsed { ok, invalid, too_large };

// Double grammar: [+-] digits [. digits] [(e|E) [+-] digits], at least one
// digit in the mantissa (before or after the point) and in the exponent.
// An empty cell reads as 0.  The value is correctly rounded; a magnitude
// beyond the largest double is an error, one below the smallest subnormal
// rounds to a signed zero.
Parsed parse_double(const char* text, double& value) {
    const char* p = text;
    if (*p == '\0') {
        value = 0.0;
        return Parsed::ok;
    }
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char* mantissa = p;
    // Decimal position of the leading significant digit (0 for 1.x, -1 for 0.1x).
    std::int64_t lead = 0;
    bool seen_nonzero = false;
    std::size_t digits = 0;
    for (; is_digit(*p); ++p, ++digits) {
        if (seen_nonzero)
            ++lead;
        else if (*p != '0')
            seen_nonzero = true;
    }
    if (*p == '.') {
        ++p;
        for (; is_digit(*p); ++p, ++digits) {
            if (!seen_nonzero) {
                --lead;
                if (*p != '0') seen_nonzero = true;
            }
        }
    }
    if (digits == 0) return Parsed::invalid;
    std::int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool exp_negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) return Parsed::invalid;
        for (; is_digit(*p); ++p) {
            // Saturate: far beyond any double either way.
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    if (*p != '\0') return Parsed::invalid;
    if (!seen_nonzero) {  // any exponent of zero is zero
        value = negative ? -0.0 : 0.0;
        return Parsed::ok;
    }

    const char* number = negative ? mantissa - 1 : mantissa;
    double result = 0.0;
    const auto [end, ec] = std::from_chars(number, p, result, std::chars_format::general);
    if (ec == std::errc() && end == p) {
        value = result;
        return Parsed::ok;
    }
    if (ec == std::errc::result_out_of_range) {
        if (lead + exponent > 0) return Parsed::too_large;
        value = negative ? -0.0 : 0.0;  // below half the smallest subnormal
        return Parsed::ok;
    }
    return Parsed::invalid;
}

// ---------------------------------------------------------------------------
// Cell text in messages
// ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 when the
// bytes there are no valid sequence (overlong forms, surrogates and code
// points above U+10FFFF included).
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < len || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// Offset of the first byte of text that starts no valid UTF-8 sequence, or npos.
std::size_t invalid_utf8_at(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8_sequence(p + i, text.size() - i);
        if (len == 0) return i;
        i += len;
    }
    return std::string::npos;
}

// The first max_column_content_length bytes of a cell (cut at a character
// boundary), as valid, printable UTF-8: invalid bytes and control characters
// become \xNN.  Error texts reach Python, which needs valid UTF-8.
std::string printable(const char* text) {
    const std::size_t size = utf8_prefix(text, std::strlen(text), io::error::max_column_content_length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    for (std::size_t i = 0; i < size;) {
        const std::size_t len = utf8_sequence(p + i, size - i);
        if (len == 0 || p[i] < 0x20 || p[i] == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(p[i]));
            out += escaped;
            ++i;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

// Shared context of the errors raised for one cell.
template <unsigned Columns>
std::string cell_context(const Reader<Columns>& in, const char* column) {
    return " in column \"" + std::string(column) + "\" in file \"" + in.get_truncated_file_name() + "\" in line \"" +
           std::to_string(in.get_file_line()) + "\".";
}

template <unsigned Columns>
std::string cell_message(const Reader<Columns>& in, const char* text, const char* column, const char* problem) {
    return "The number \"" + printable(text) + "\" " + problem + cell_context(in, column);
}

// A text cell (element symbol or ion name) must be valid UTF-8 (the names
// reach Python as str) and hold no double quote (the format has no quoting:
// a quoted name would become a different, unknown ion).
template <unsigned Columns>
void check_text_cell(const Reader<Columns>& in, const std::string& text, const char* column) {
    const std::size_t bad = invalid_utf8_at(text);
    if (bad != std::string::npos) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[bad])));
        throw Refused<std::runtime_error>("The text \"" + printable(text.c_str()) + "\" is not valid UTF-8 (byte " +
                                          byte + " at position " + std::to_string(bad) + ")" +
                                          cell_context(in, column));
    }
    if (text.find('"') != std::string::npos)
        throw Refused<std::runtime_error>("The text \"" + printable(text.c_str()) +
                                          "\" holds a double quote, but the database format has no quoting: write the "
                                          "cell without quotes" +
                                          cell_context(in, column));
}

template <unsigned Columns>
double read_double(const Reader<Columns>& in, const char* text, const char* column) {
    double value = 0.0;
    switch (parse_double(text, value)) {
        case Parsed::ok:
            return value;
        case Parsed::invalid:
            throw Refused<std::runtime_error>(cell_message(in, text, column, "is not a decimal number"));
        case Parsed::too_large:
            break;
    }
    throw Refused<std::runtime_error>(cell_message(in, text, column, "is out of the range of a double"));
}

// Whether the mantissa of a number cell holds a digit other than 0.
bool nonzero_mantissa(const char* text) {
    for (const char* p = text; *p != '\0' && *p != 'e' && *p != 'E'; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// Values no physical database holds are refused where they are read, naming
// the cell: the tables hold only what the computations can use.  The grammar
// already keeps out NaN and infinities, so each of these rules is a sign:
//   "g" (levels), "g_i", "g_k" (lines): a statistical weight >= 0 (0 is a
//     level or line that adds nothing; -0 reads as 0);
//   "Level (eV)": >= 0 (levels lie above the ion's ground level at 0 eV; a
//     negative energy makes its Boltzmann factor exp(-E/kT) overflow);
//   "Ionization Energy (b) (eV)": > 0 (0 or less leaves every level of the
//     ion at or above its limit and turns the Saha factor exp(-IE/kT) around);
//   "N (cm-3)": >= 0 (the Stark width divides by it; 0, an empty cell
//     included, marks a line without Stark data: no Stark width or shift,
//     whatever its coefficients, see has_stark_data; -0 reads as 0).
// Whether an ion's levels can give a partition function at all is left to
// the computations that need the ion (models/line_checks.hpp).
enum class Rule { non_negative_weight, non_negative_level, positive_energy, non_negative_density };

// Throws unless `value`, read from the cell `text`, keeps the rule; a row's
// cells are all read before any rule is applied.
template <unsigned Columns>
void check_value(const Reader<Columns>& in, const char* text, const char* column, double value, Rule rule) {
    const char* problem = nullptr;
    switch (rule) {
        case Rule::non_negative_weight:
            if (value < 0.0) problem = "is negative, but a statistical weight must be >= 0";
            break;
        case Rule::non_negative_level:
            if (value < 0.0) problem = "is negative, but a level energy must be >= 0 (in eV above the ground level)";
            break;
        case Rule::positive_energy:
            if (!(value > 0.0)) problem = "is not > 0, but an ionisation energy must be > 0 (in eV)";
            break;
        case Rule::non_negative_density:
            if (value < 0.0)
                problem =
                    "is negative, but the electron density at which a line's Stark coefficients hold must be >= 0 "
                    "(in cm^-3; 0 or empty for a line without Stark data)";
            break;
    }
    if (problem == nullptr) return;
    // An empty cell, or a number below the smallest double, reads as 0.
    const char* note = *text == '\0'                            ? " (an empty cell reads as 0)"
                       : value == 0.0 && nonzero_mantissa(text) ? " (it reads as 0)"
                                                                : "";
    throw Refused<std::runtime_error>("The number \"" + printable(text) + "\"" + note + " " + problem +
                                      cell_context(in, column));
}

template <class Error, unsigned Columns>
[[noreturn]] void throw_integer_error(const Reader<Columns>& in, const char* text, const char* column) {
    Error err;
    std::string content = printable(text);
    // The library keeps a fixed number of bytes: cut at a character boundary first.
    content.resize(utf8_prefix(content.data(), content.size(), io::error::max_column_content_length));
    err.set_column_content(content.c_str());
    err.set_column_name(column);
    err.set_file_name(in.get_truncated_file_name());
    err.set_file_line(static_cast<int>(in.get_file_line()));
    throw err;
}

// Highest spectrum number of any element: fully ionised oganesson (Z = 118).
constexpr std::uint64_t MAX_SPECTRUM_NUMBER = 119;

// Spectrum number: [+-] digits, empty reads as 0; it must fit a 32-bit signed
// integer, must not be negative (it becomes a roman numeral) and must not
// exceed 119 (no element has more stages; a huge number would make a huge
// ion name on every row).
template <unsigned Columns>
unsigned int read_spectrum_number(const Reader<Columns>& in, const char* text, const char* column) {
    const char* p = text;
    if (*p == '\0') return 0;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') throw_integer_error<io::error::no_digit>(in, text, column);
    std::uint64_t value = 0;
    for (const char* q = p; *q != '\0'; ++q) {
        if (!is_digit(*q)) throw_integer_error<io::error::no_digit>(in, text, column);
    }
    for (; *p != '\0'; ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        if (value > static_cast<std::uint64_t>(INT32_MAX) + 1) break;
    }
    if (negative && value != 0) throw_integer_error<io::error::integer_must_be_positive>(in, text, column);
    if (value > static_cast<std::uint64_t>(INT32_MAX))
        throw_integer_error<io::error::integer_overflow>(in, text, column);
    if (value > MAX_SPECTRUM_NUMBER)
        throw Refused<std::runtime_error>("The spectrum number \"" + printable(text) +
                                          "\" is above 119, the highest of any element (fully ionised Og)" +
                                          cell_context(in, column));
    return static_cast<unsigned int>(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ion names
// ---------------------------------------------------------------------------

std::string to_roman(unsigned int n) {
    static const std::pair<unsigned int, const char*> numerals[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto& [value, numeral] : numerals) {
        while (n >= value) {
            out += numeral;
            n -= value;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

LineTable get_lines_data(const std::string& file_name) {
    static const char* const names[16] = {
        "element",     "sp_num",      "ritz_wl_vac(nm)", "Aki(s^-1)",   "Ei(eV)",      "Ek(eV)",
        "g_i",         "g_k",         "N (cm-3)",        "electron a0", "electron a1", "electron a2",
        "electron b0", "electron b1", "electron b2",     "Acc"};
    Reader<16> in(shown_name(file_name), open_source(file_name));
    in.read_header(io::ignore_extra_column, names[0], names[1], names[2], names[3], names[4], names[5], names[6],
                   names[7], names[8], names[9], names[10], names[11], names[12], names[13], names[14], names[15]);
    LineTable table;
    std::string element;
    char* sp_num = nullptr;
    char* c[14] = {};
    while (in.read_row(element, sp_num, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12],
                       c[13])) {
        check_text_cell(in, element, names[0]);
        const unsigned int spectrum = read_spectrum_number(in, sp_num, names[1]);
        double v[14];
        for (int i = 0; i < 14; ++i) v[i] = read_double(in, c[i], names[i + 2]);
        for (int i : {4, 5}) check_value(in, c[i], names[i + 2], v[i], Rule::non_negative_weight);  // g_i, g_k
        check_value(in, c[6], names[8], v[6], Rule::non_negative_density);                          // N (cm-3)
        table[element + " " + to_roman(spectrum)].push_back(
            EmissionLine{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], 1.0});
    }
    return table;
}

IonizationTable get_ionization_energies(const std::string& file_name) {
    static const char* const energy_column = "Ionization Energy (b) (eV)";
    Reader<2> in(shown_name(file_name), open_source(file_name));
    in.read_header(io::ignore_extra_column, "Sp. Name", energy_column);
    IonizationTable table;
    std::string ion;
    char* energy = nullptr;
    while (in.read_row(ion, energy)) {
        check_text_cell(in, ion, "Sp. Name");
        const double value = read_double(in, energy, energy_column);
        check_value(in, energy, energy_column, value, Rule::positive_energy);
        table[ion] = value;
    }
    return table;
}

LevelTable get_levels_data(const std::string& file_name) {
    Reader<3> in(shown_name(file_name), open_source(file_name));
    in.read_header(io::ignore_extra_column, "g", "Level (eV)", "Sp. Name");
    LevelTable table;
    char* g = nullptr;
    char* energy = nullptr;
    std::string ion;
    while (in.read_row(g, energy, ion)) {
        check_text_cell(in, ion, "Sp. Name");
        const double g_value = read_double(in, g, "g");
        const double energy_value = read_double(in, energy, "Level (eV)");
        check_value(in, g, "g", g_value, Rule::non_negative_weight);
        check_value(in, energy, "Level (eV)", energy_value, Rule::non_negative_level);
        table[ion].push_back(EnergyLevel{g_value, energy_value});
    }
    return table;
}

// ---------------------------------------------------------------------------
// Database directory and loading
// ---------------------------------------------------------------------------

void set_database_path(const std::string& path) {
    database_path = path;
    databases_loaded = false;
}

std::string get_database_path() { return database_path; }

namespace {

void print_report(int verbose) {
    std::cout << "\u2713 Databases loaded successfully!" << std::endl;
    std::size_t total_lines = 0;
    std::vector<std::pair<std::string, std::size_t>> per_ion;
    per_ion.reserve(LINES.size());
    for (const auto& [ion, lines] : LINES) {
        total_lines += lines.size();
        per_ion.emplace_back(ion, lines.size());
    }
    if (verbose >= 2) {
        std::sort(per_ion.begin(), per_ion.end());
        for (const auto& [ion, count] : per_ion) {
            std::cout << "  " << ion << ": " << count << " lines" << std::endl;
        }
    }
    std::cout << "  Lines: " << total_lines << " lines across " << LINES.size() << " ions" << std::endl;
    std::cout << "  Ionization energies: " << IONIZATION_ENERGIES.size() << " entries" << std::endl;
    std::cout << "  Levels: " << LEVELS.size() << " ions" << std::endl;
}

}  // namespace

namespace {

// The three files read into new tables.  The loader's own refusals (values,
// text cells, line ends) are refusals (atomic_data/refusal.hpp): the name of
// the function called goes in front of them where it is exposed; the CSV
// reader's errors (io::error::base) keep their own texts.
struct NewTables {
    LineTable lines;
    IonizationTable energies;
    LevelTable levels;
};

NewTables read_tables() {
    NewTables t;
    t.lines = get_lines_data(database_path + "/lines_processed_all.csv");
    t.energies = get_ionization_energies(database_path + "/ionization_energies_processed.csv");
    t.levels = get_levels_data(database_path + "/levels_processed.csv");
    return t;
}

void load_tables(int verbose) {
    if (databases_loaded) return;
    if (verbose > 0) std::cout << "Loading databases from: " << database_path << std::endl;
    // All or nothing: the three files are read into new tables (and the
    // backup copied) first; the global tables change only once all of that
    // has succeeded, by moves that cannot fail.  A failed load leaves the old
    // database whole, so no later spectrum mixes two databases.
    NewTables read = read_tables();
    LineTable backup = read.lines;
    LINES = std::move(read.lines);
    LINES_BACKUP = std::move(backup);
    IONIZATION_ENERGIES = std::move(read.energies);
    LEVELS = std::move(read.levels);
    databases_loaded = true;
    if (verbose > 0) print_report(verbose);
}

}  // namespace

void load_databases(int verbose) { load_tables(verbose); }

void reload_databases() {
    databases_loaded = false;
    load_tables(1);
}

void report_load_failure(const std::exception& failure) {
    std::cerr << "\u274C Error loading databases: " << failure.what() << std::endl;
}

}  // namespace corvane
