// The three CSV atomic databases, the global per-ion tables, the database
// directory and the loader with its console report.
//
// fast-cpp-csv-parser splits the rows, trims blanks and tabs and checks the
// header.  Numeric cells are taken as text and parsed here: the library's own
// number parsing misrounds decimals, accepts "-", "." and "1e", turns "1e400"
// into infinity and spins on exponents such as "1e-9999999999".
#include "atomic_data/databases.hpp"

// The library's error texts copy file names with strncpy into fixed buffers,
// truncating on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#include <libfccp/csv.h>
#pragma GCC diagnostic pop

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
class FileSource : public io::ByteSourceBase {
public:
    explicit FileSource(std::FILE* file) : file_(file) { std::setvbuf(file_, nullptr, _IONBF, 0); }
    ~FileSource() override { std::fclose(file_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int read(char* buffer, int size) override {
        if (finished_ || size <= 0) return 0;
        const std::size_t wanted = static_cast<std::size_t>(size);
        std::size_t n = std::fread(buffer, 1, wanted, file_);
        if (n > 0) note(buffer, n);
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

    std::FILE* file_;
    bool finished_ = false;
    std::uint64_t total_ = 0;
    char head_[3] = {0, 0, 0};
    char last_ = '\0';
};

std::unique_ptr<io::ByteSourceBase> open_source(const std::string& file_name) {
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) {
        const int code = errno;
        io::error::can_not_open_file err;
        err.set_errno(code);
        err.set_file_name(file_name.c_str());
        throw err;
    }
    return std::unique_ptr<io::ByteSourceBase>(new FileSource(file));
}

template <unsigned Columns>
using Reader = io::CSVReader<Columns, io::trim_chars<' ', '\t'>, io::no_quote_escape<','>,
                             io::throw_on_overflow, io::no_comment>;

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
        if (seen_nonzero) ++lead;
        else if (*p != '0') seen_nonzero = true;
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

// Shared context of the errors raised for one cell.
template <unsigned Columns>
std::string cell_message(const Reader<Columns>& in, const char* text, const char* column,
                         const char* problem) {
    char content[io::error::max_column_content_length + 1];
    std::strncpy(content, text, io::error::max_column_content_length);
    content[io::error::max_column_content_length] = '\0';
    char message[1024];
    std::snprintf(message, sizeof message,
                  "The number \"%s\" %s in column \"%s\" in file \"%s\" in line \"%u\".", content,
                  problem, column, in.get_truncated_file_name(), in.get_file_line());
    return message;
}

template <unsigned Columns>
double read_double(const Reader<Columns>& in, const char* text, const char* column) {
    double value = 0.0;
    switch (parse_double(text, value)) {
        case Parsed::ok:
            return value;
        case Parsed::invalid:
            throw std::runtime_error(cell_message(in, text, column, "is not a decimal number"));
        case Parsed::too_large:
            break;
    }
    throw std::runtime_error(cell_message(in, text, column, "is out of the range of a double"));
}

template <class Error, unsigned Columns>
[[noreturn]] void throw_integer_error(const Reader<Columns>& in, const char* text,
                                      const char* column) {
    Error err;
    err.set_column_content(text);
    err.set_column_name(column);
    err.set_file_name(in.get_truncated_file_name());
    err.set_file_line(static_cast<int>(in.get_file_line()));
    throw err;
}

// Spectrum number: [+-] digits, empty reads as 0; it must fit a 32-bit signed
// integer and must not be negative (it becomes a roman numeral).
template <unsigned Columns>
unsigned int read_spectrum_number(const Reader<Columns>& in, const char* text,
                                  const char* column) {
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
    Reader<16> in(file_name, open_source(file_name));
    in.read_header(io::ignore_extra_column, names[0], names[1], names[2], names[3], names[4],
                   names[5], names[6], names[7], names[8], names[9], names[10], names[11],
                   names[12], names[13], names[14], names[15]);
    LineTable table;
    std::string element;
    char* sp_num = nullptr;
    char* c[14] = {};
    while (in.read_row(element, sp_num, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8],
                       c[9], c[10], c[11], c[12], c[13])) {
        const unsigned int spectrum = read_spectrum_number(in, sp_num, names[1]);
        double v[14];
        for (int i = 0; i < 14; ++i) v[i] = read_double(in, c[i], names[i + 2]);
        table[element + " " + to_roman(spectrum)].push_back(EmissionLine{
            v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
            1.0});
    }
    return table;
}

IonizationTable get_ionization_energies(const std::string& file_name) {
    static const char* const energy_column = "Ionization Energy (b) (eV)";
    Reader<2> in(file_name, open_source(file_name));
    in.read_header(io::ignore_extra_column, "Sp. Name", energy_column);
    IonizationTable table;
    std::string ion;
    char* energy = nullptr;
    while (in.read_row(ion, energy)) {
        table[ion] = read_double(in, energy, energy_column);
    }
    return table;
}

LevelTable get_levels_data(const std::string& file_name) {
    Reader<3> in(file_name, open_source(file_name));
    in.read_header(io::ignore_extra_column, "g", "Level (eV)", "Sp. Name");
    LevelTable table;
    char* g = nullptr;
    char* energy = nullptr;
    std::string ion;
    while (in.read_row(g, energy, ion)) {
        const double g_value = read_double(in, g, "g");
        const double energy_value = read_double(in, energy, "Level (eV)");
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
    std::cout << "  Lines: " << total_lines << " lines across " << LINES.size() << " ions"
              << std::endl;
    std::cout << "  Ionization energies: " << IONIZATION_ENERGIES.size() << " entries"
              << std::endl;
    std::cout << "  Levels: " << LEVELS.size() << " ions" << std::endl;
}

}  // namespace

void load_databases(int verbose) {
    if (databases_loaded) return;
    if (verbose > 0) std::cout << "Loading databases from: " << database_path << std::endl;
    try {
        // Each table is replaced only once its whole file has been read; the
        // backup is copied before the swap so both change together.
        LineTable lines = get_lines_data(database_path + "/lines_processed_all.csv");
        LineTable backup = lines;
        LINES = std::move(lines);
        LINES_BACKUP = std::move(backup);
        IONIZATION_ENERGIES =
            get_ionization_energies(database_path + "/ionization_energies_processed.csv");
        LEVELS = get_levels_data(database_path + "/levels_processed.csv");
        databases_loaded = true;
        if (verbose > 0) print_report(verbose);
    } catch (const std::exception& e) {
        std::cerr << "\u274C Error loading databases: " << e.what() << std::endl;
        throw;
    }
}

void reload_databases() {
    databases_loaded = false;
    load_databases(1);
}

}  // namespace corvane
