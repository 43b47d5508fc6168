// Ion names and the three database readers, including malformed files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_data/databases.hpp"
#include "atomic_data/elements.hpp"

using namespace corvane;

namespace {

// The header of a lines database in its usual column order; line_row and cells_with fill rows in
// the same order, so element and sp_num come first and the 14 number cells follow.
const std::string LINE_HEADER =
    "element,sp_num,ritz_wl_vac(nm),Aki(s^-1),Ei(eV),Ek(eV),g_i,g_k,N (cm-3),electron a0,"
    "electron a1,electron a2,electron b0,electron b1,electron b2,Acc";

// A fresh directory per test, removed with its files afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX of this writable array in place, so the array must
        // be a local copy and not a string literal.
        char tmpl[] = "/tmp/corvane_db_XXXXXX";
        const char* made = mkdtemp(tmpl);
        // Throwing here stops a test before it writes into an unset directory path.
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = made;
    }
    ~TempDir() {
        // Removes only the files made through write, then the directory; rmdir removes a directory
        // only when it is empty. A name written twice is listed twice, and the second remove
        // simply finds nothing.
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& content) {
        // Writing the same name again truncates the earlier file, which lets one test reuse a name
        // across cases.
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps CR, LF, NUL and byte-order-mark bytes exactly as given, with no
        // line-end translation.
        std::ofstream out(path, std::ios::binary);
        out << content;
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A line row whose 14 double cells are the given texts in column order.
std::string line_row(const std::string& element, const std::string& sp_num, const std::vector<std::string>& cells) {
    std::string row = element + "," + sp_num;
    // No line end is added; callers append "\n" so they can also build a final line without one.
    for (const std::string& c : cells) row += "," + c;
    return row;
}

std::vector<std::string> cells_with(int index, const std::string& text) {
    // Default cells in header order: index 0 is the wavelength, 6 is N (cm-3) at 1e16, kept
    // positive, and 7 is electron a0. Replacing one cell aims a single value at a single column.
    std::vector<std::string> cells = {"393.47", "1.47e8", "0", "3.15", "2", "4", "1e16",
                                      "-1.2",   "0.3",    "0", "0",    "0", "0", "0.03"};
    cells[index] = text;
    return cells;
}

std::string what_of(const std::function<void()>& f) {
    try {
        // Only std::exception is caught; anything else propagates. A call that returns gives "<no
        // exception>", so a message comparison fails readably instead of aborting the test.
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// The level database holding one row whose "Level (eV)" cell is `cell`.
std::string levels_with(const std::string& cell) { return "Sp. Name,g,Level (eV)\nCa I,1," + cell + "\n"; }

}  // namespace

TEST(ToRoman, Table) {
    // 0 maps to the empty string, which is how spectrum number 0 later gives the ion name "Ca ".
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {0, ""},    {1, "I"},    {2, "II"},         {3, "III"},          {4, "IV"},
        {5, "V"},   {6, "VI"},   {9, "IX"},         {14, "XIV"},         {40, "XL"},
        {90, "XC"}, {400, "CD"}, {1994, "MCMXCIV"}, {3999, "MMMCMXCIX"}, {4000, "MMMM"}};
    for (const auto& [n, numeral] : cases) EXPECT_EQ(to_roman(n), numeral) << n;
    // 4294967295 is 4294967 thousands plus 295, and 295 is CC, XC, V, so the numeral is 4294967
    // M's followed by CCXCV.
    const std::string big = to_roman(4294967295u);  // no upper limit: a run of M
    EXPECT_EQ(big.size(), 4294967u + std::string("CCXCV").size());
    EXPECT_EQ(big.substr(big.size() - 5), "CCXCV");
}

TEST(ElementTable, LookupsAndSize) {
    EXPECT_EQ(ELEMENT_DATA.size(), 118u);
    EXPECT_EQ(ELEMENT_DATA.at("Fe").atomic_number, 26);
    EXPECT_EQ(ELEMENT_DATA.at("Fe").atomic_mass, 55.845);
    EXPECT_EQ(ELEMENT_DATA.at("H").atomic_mass, 1.007);
    EXPECT_EQ(ELEMENT_DATA.at("Og").atomic_number, 118);
    // Te has the lower atomic number but the higher mass, so neither field can be derived from the
    // other.
    EXPECT_GT(ELEMENT_DATA.at("Te").atomic_mass, ELEMENT_DATA.at("I").atomic_mass);
    // Sized 119 so atomic numbers index it directly; at() throws for any number outside 0..118,
    // and the next loop checks that each of 1..118 occurs exactly once.
    std::vector<int> seen(119, 0);
    for (const auto& [symbol, data] : ELEMENT_DATA) ++seen.at(data.atomic_number);
    for (int z = 1; z <= 118; ++z) EXPECT_EQ(seen[z], 1) << z;
    // Lookup is exact: case, surrounding blanks and an unknown symbol all miss. The expected text
    // is the message of the standard library's at().
    for (const char* bad : {"fe", "FE", " Fe", "Fe ", "D", ""}) {
        EXPECT_EQ(what_of([&] { (void)ELEMENT_DATA.at(bad); }), "unordered_map::at") << bad;
    }
}

TEST(LinesReader, ColumnsInAnyOrderExtraColumnsAndFileOrder) {
    TempDir dir;
    // Header reversed, with extra columns among the named ones.
    const std::string header =
        "Acc,electron b2,electron b1,extra,electron b0,electron a2,electron a1,electron a0,"
        "N (cm-3),g_k,g_i,Ek(eV),Ei(eV),Aki(s^-1),ritz_wl_vac(nm),sp_num,element,more";
    // The columns extra and more have no meaning to the reader; their cells x and y must be
    // skipped without error.
    std::string text = header + "\n";
    text += "0.1,13,12,x,11,10,9,8,7,6,5,4,3,2.5e7,100.5,2,Ca,y\n";
    // N (cm-3) must be > 0 (the Stark width divides by it); the other cells may be empty.
    text += "0.2,,,x,,,,,1e16,,,,,,200.5,1,Na,y\n";
    // Uses the same ion as the first row, so "Ca II" collects two lines.
    text += "0.3,0,0,x,0,0,0,0,1e16,0,0,0,0,3e7,300.5,2,Ca,y\n";
    text += "0.4,0,0,x,0,0,0,0,1e16,0,0,0,0,1,400,0,Ca,y\n";
    const LineTable t = get_lines_data(dir.write("lines.csv", text));
    ASSERT_EQ(t.size(), 3u);
    const auto& ca2 = t.at("Ca II");
    ASSERT_EQ(ca2.size(), 2u);
    const EmissionLine& l = ca2[0];
    // Each value is the number written in the matching column. stark_mult has no column, so its
    // 1.0 is set by the reader, not read from the file.
    const double expected[15] = {100.5, 2.5e7, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0.1, 1.0};
    const double got[15] = {
        l.wavelength,        l.aki,          l.e_i,         l.e_k,         l.g_i,         l.g_k,
        l.stark_ref_density, l.electron_a0,  l.electron_a1, l.electron_a2, l.electron_b0, l.electron_b1,
        l.electron_b2,       l.acc_fraction, l.stark_mult};
    // Exact comparison is meaningful because each cell is parsed to the same double as the literal
    // beside it.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
    EXPECT_EQ(ca2[1].wavelength, 300.5);  // rows of one ion stay in file order
    // Empty numeric cells read as 0.
    const EmissionLine& na = t.at("Na I").at(0);
    EXPECT_EQ(na.aki, 0.0);
    EXPECT_EQ(na.g_k, 0.0);
    EXPECT_EQ(na.electron_a0, 0.0);
    EXPECT_EQ(na.acc_fraction, 0.2);
    // Spectrum number 0 gives the name ending in a blank.
    EXPECT_EQ(t.at("Ca ").at(0).wavelength, 400.0);
}

TEST(Readers, IonizationLaterRowWinsLevelsAppend) {
    TempDir dir;
    const IonizationTable ie = get_ionization_energies(
        dir.write("ie.csv", "Sp. Name,Ionization Energy (b) (eV)\nCa I,6.1\nCa II,11.8\nCa I,6.113\n"));
    EXPECT_EQ(ie.size(), 2u);
    EXPECT_EQ(ie.at("Ca I"), 6.113);
    const LevelTable lv =
        get_levels_data(dir.write("lv.csv", "Level (eV),Sp. Name,g\n3.0,Ca I,5\n0.0,Ca I,1\n1.5,Na I,2\n"));
    ASSERT_EQ(lv.at("Ca I").size(), 2u);
    EXPECT_EQ(lv.at("Ca I")[0].energy, 3.0);  // not sorted by energy
    EXPECT_EQ(lv.at("Ca I")[0].g, 5.0);
    EXPECT_EQ(lv.at("Ca I")[1].energy, 0.0);
    EXPECT_EQ(lv.at("Na I")[0].g, 2.0);
}

// Numbers are parsed exactly and correctly rounded, the way strtod rounds.
TEST(Readers, NumbersCorrectlyRounded) {
    TempDir dir;
    const std::vector<std::pair<std::string, double>> cases = {
        {"0.3", 0.3},
        {"0.1", 0.1},
        {"123.456", 123.456},
        {"1.47e8", 1.47e8},
        {"6.02214076E23", 6.02214076e23},
        {"+2.5", 2.5},
        {"-2.5e-3", -2.5e-3},
        {"5.", 5.0},
        {".5", 0.5},
        {"00012", 12.0},
        {"1e+2", 100.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"9007199254740993", 9007199254740992.0},  // ties to even
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"1e-400", 0.0},  // below the smallest subnormal: zero
        {"0e99999999999", 0.0},
        {"1e-9999999999", 0.0},
        {"  7.5\t", 7.5},  // blanks and tabs trimmed
        {"", 0.0},
    };
    // Read through a column that takes either sign (a Stark-width coefficient).
    const auto read = [&dir](const std::string& text) {
        // Each call rewrites l.csv, so every case reads a file holding only its own row.
        const LineTable t =
            get_lines_data(dir.write("l.csv", LINE_HEADER + "\n" + line_row("Ca", "1", cells_with(7, text)) + "\n"));
        return t.at("Ca I").at(0).electron_a0;
    };
    for (const auto& [text, value] : cases) {
        const double got = read(text);
        EXPECT_EQ(got, value) << '"' << text << '"';
        // Checks against strtod as well as against the literal, so parser and C library must agree
        // bit for bit.
        EXPECT_EQ(got, std::strtod(text.c_str(), nullptr)) << '"' << text << '"';
    }
    // The exponent underflows to -0: the sign bit is set, yet the value still compares equal to 0.
    EXPECT_TRUE(std::signbit(read("-1e-9999999999")));
    EXPECT_EQ(read("-1e-9999999999"), 0.0);
    // A level energy of -0 (the same underflow) is no negative energy: it loads.
    const LevelTable neg = get_levels_data(dir.write("lv.csv", levels_with("-1e-9999999999")));
    EXPECT_TRUE(std::signbit(neg.at("Ca I").at(0).energy));
    EXPECT_EQ(neg.at("Ca I").at(0).energy, 0.0);
}

TEST(Readers, BadNumbersNameFileLineAndColumn) {
    TempDir dir;
    // Letters, signs without digits, hex, quoting and digit separators are all refused, and so are
    // nan and inf.
    const std::vector<std::string> invalid = {"-",     "+",    ".",   "1e",  "1e+", "e5",    "nan",  "inf",   "-inf",
                                              "1.2.3", "0x10", "1 2", "--1", "1d5", "1e5.5", "1,5x", "\"1\"", "1_0"};
    for (const std::string& text : invalid) {
        const std::string path = dir.write("lv.csv", "Sp. Name,g,Level (eV)\nCa I,1,0\nCa I,1," + text + "\n");
        const std::string what = what_of([&] { get_levels_data(path); });
        if (text == "1,5x") {  // the comma makes a cell of its own
            EXPECT_EQ(what, "Too many columns in line 3 in file \"" + path + "\".");
            continue;
        }
        EXPECT_EQ(what, "The number \"" + text + "\" is not a decimal number in column \"Level (eV)\" in file \"" +
                            path + "\" in line \"3\".")
            << text;
    }
    for (const std::string& text :
         std::vector<std::string>{"1e400", "-1e400", "1.7976931348623159e308", "1e9999999999", std::string(400, '9')}) {
        const std::string path = dir.write("ie.csv", "Ionization Energy (b) (eV),Sp. Name\n" + text + ",Ca I\n");
        // The 400-digit case shows only its first 63 digits; shorter texts appear whole.
        const std::string shown = text.substr(0, 63);  // the reader's limit on quoted content
        EXPECT_EQ(what_of([&] { get_ionization_energies(path); }),
                  "The number \"" + shown +
                      "\" is out of the range of a double in column \"Ionization Energy (b) "
                      "(eV)\" in file \"" +
                      path + "\" in line \"2\".")
            << text;
    }
}

TEST(LinesReader, SpectrumNumber) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> valid = {
        {"", "Ca "}, {"0", "Ca "}, {"-0", "Ca "}, {"+2", "Ca II"}, {" 3 ", "Ca III"}, {"0004", "Ca IV"}};
    for (const auto& [text, ion] : valid) {
        const std::string path =
            dir.write("l.csv", LINE_HEADER + "\n" + line_row("Ca", text, cells_with(0, "1")) + "\n");
        const LineTable t = get_lines_data(path);
        ASSERT_EQ(t.size(), 1u) << text;
        EXPECT_EQ(t.begin()->first, ion) << text;
    }
    // 119, fully ionised oganesson, is the highest spectrum number of any element.
    const LineTable top =
        get_lines_data(dir.write("l.csv", LINE_HEADER + "\n" + line_row("Og", "119", cells_with(0, "1")) + "\n"));
    EXPECT_EQ(top.begin()->first, "Og CXIX");

    auto fails = [&](const std::string& text) {
        const std::string path = dir.write("l.csv", LINE_HEADER + "\n" + line_row("Ca", "1", cells_with(0, "1")) +
                                                        "\n" + line_row("Ca", text, cells_with(0, "1")) + "\n");
        return std::make_pair(path, what_of([&] { get_lines_data(path); }));
    };
    const std::string tail = " in column \"sp_num\" in file \"";
    // Even -99999999999 gets the sign message rather than an overflow, so a leading minus is
    // judged before magnitude.
    for (const std::string text : {"-1", "-2147483648", "-99999999999"}) {
        const auto [path, what] = fails(text);
        EXPECT_EQ(what, "The integer \"" + text + "\" must be positive or 0" + tail + path + "\" in line \"3\".")
            << text;
    }
    // 2147483648 is 2^31 and 4294967298 is 2^32+2; both are refused rather than wrapped, so the
    // largest accepted magnitude is 2147483647.
    for (const std::string text : {"2147483648", "4294967298", "99999999999999999999999"}) {
        const auto [path, what] = fails(text);
        EXPECT_EQ(what, "The integer \"" + text + "\" overflows" + tail + path + "\" in line \"3\".") << text;
    }
    // These parse as integers but exceed 119; "+00120" is 120 after the sign and the zeros.
    for (const std::string text : {"120", "+00120", "2147483647"}) {
        const auto [path, what] = fails(text);
        EXPECT_EQ(what, "The spectrum number \"" + text +
                            "\" is above 119, the highest of any element (fully "
                            "ionised Og)" +
                            tail + path + "\" in line \"3\".")
            << text;
    }
    for (const std::string text : {"-", "+", "1.0", "2e1", "II", "0x1"}) {
        const auto [path, what] = fails(text);
        EXPECT_EQ(what, "The integer \"" + text + "\" contains an invalid digit" + tail + path + "\" in line \"3\".")
            << text;
    }
}

// Structure of the files: header, cell counts, line ends, byte-order mark.
TEST(Readers, FileStructure) {
    TempDir dir;
    const std::string h = "Sp. Name,g,Level (eV)";
    struct Case {
        // An empty error means the file must load; levels is then the total number of levels
        // expected.
        std::string name, content, error;  // error "" = loads
        std::size_t levels;
    };
    const std::vector<Case> cases = {
        {"final line end", h + "\nCa I,1,0\nCa I,3,1.5\n", "", 2},
        {"no final line end", h + "\nCa I,1,0\nCa I,3,1.5", "", 2},
        {"CRLF", h + "\r\nCa I,1,0\r\nCa I,3,1.5\r\n", "", 2},
        {"CRLF, no final line end", h + "\r\nCa I,1,0\r\nCa I,3,1.5", "", 2},
        {"byte-order mark", "\xEF\xBB\xBF" + h + "\nCa I,1,0\n", "", 1},
        {"header only", h + "\n", "", 0},
        {"header without line end", h, "", 0},
        {"blanks around names and cells", " Sp. Name\t, g ,Level (eV) \n Ca I ,\t1, 0 \n", "", 1},
        {"empty file", "", "Header missing in file \"%\".", 0},
        {"byte-order mark only", "\xEF\xBB\xBF", "Header missing in file \"%\".", 0},
        {"missing column", "Sp. Name,g,Level\nCa I,1,0\n", "Missing column \"Level (eV)\" in header of file \"%\".", 0},
        {"repeated column", h + ",g\nCa I,1,0,1\n", "Duplicated column \"g\" in header of file \"%\".", 0},
        {"too few cells", h + "\nCa I,1\n", "Too few columns in line 2 in file \"%\".", 0},
        {"too many cells", h + "\nCa I,1,0,4\n", "Too many columns in line 2 in file \"%\".", 0},
        {"blank line between rows", h + "\nCa I,1,0\n\nCa I,3,1.5\n", "Too few columns in line 3 in file \"%\".", 0},
        {"blank line at the end", h + "\nCa I,1,0\n\n", "Too few columns in line 3 in file \"%\".", 0},
        {"blank CRLF line", h + "\r\nCa I,1,0\r\n\r\n", "Too few columns in line 3 in file \"%\".", 0},
        {"byte-order mark not at the start",
         h + "\n\xEF\xBB\xBF"
             "Ca I,1,0\n",
         "", 1},
        {"lone CR inside a cell", h + "\nCa I,1,0\r5\n",
         "Line 2 of file \"%\" holds a carriage return (CR) not followed by a line feed (LF): lines must end in "
         "LF or CR LF, not in CR alone.",
         0},
        {"lines ending in CR alone", h + "\rCa I,1,0\rCa I,3,1.5\r",
         "Line 1 of file \"%\" holds a carriage return (CR) not followed by a line feed (LF): lines must end in "
         "LF or CR LF, not in CR alone.",
         0},
        {"CR alone after CR LF lines", h + "\r\nCa I,1,0\r\nCa I,3,1.5\rCa I,5,2.5\r\n",
         "Line 3 of file \"%\" holds a carriage return (CR) not followed by a line feed (LF): lines must end in "
         "LF or CR LF, not in CR alone.",
         0},
        {"a final CR gets its LF", h + "\r\nCa I,1,0\r\nCa I,3,1.5\r", "", 2},
        {"NUL byte ends the line early", h + "\nCa I,1" + std::string(1, '\0') + ",0\n",
         "Too few columns in line 2 in file \"%\".", 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("lv.csv", c.content);
        if (c.error.empty()) {
            LevelTable t;
            ASSERT_NO_THROW(t = get_levels_data(path)) << c.name;
            std::size_t n = 0;
            for (const auto& [ion, levels] : t) n += levels.size();
            EXPECT_EQ(n, c.levels) << c.name;
            // A byte-order mark after the first line is kept as part of the ion name.
            if (c.name == "byte-order mark not at the start") {
                EXPECT_EQ(t.count("\xEF\xBB\xBF"
                                  "Ca I"),
                          1u);  // an ordinary character there
            } else if (c.levels > 0) {
                EXPECT_EQ(t.at("Ca I").at(0).g, 1.0) << c.name;
            }
        } else {
            std::string expected = c.error;
            // Only the first % is replaced; it stands where the file path goes in the message.
            expected.replace(expected.find('%'), 1, path);
            EXPECT_EQ(what_of([&] { get_levels_data(path); }), expected) << c.name;
        }
    }
    // Drops the trailing ",Acc" (4 characters); a lines file with only a header must still pass
    // the column check.
    const std::string no_acc = LINE_HEADER.substr(0, LINE_HEADER.size() - 4);
    const std::string lines_path = dir.write("lines.csv", no_acc + "\n");
    EXPECT_EQ(what_of([&] { get_lines_data(lines_path); }),
              "Missing column \"Acc\" in header of file \"" + lines_path + "\".");
}

TEST(Readers, LineLongerThanTheReaderLimit) {
    TempDir dir;
    const std::string path =
        dir.write("lv.csv", "Sp. Name,g,Level (eV)\nCa I,1," + std::string(1 << 24, '5') + "\nCa I,1,0\n");
    EXPECT_EQ(what_of([&] { get_levels_data(path); }),
              "Line number 2 in file \"" + path + "\" exceeds the maximum length of 2^24-1.");
}

TEST(Readers, MissingFile) {
    TempDir dir;
    // Appending to a real file's path gives a file that does not exist inside a directory that
    // does; the message carries the system's text for the missing file.
    const std::string path = dir.write("x", "") + "_absent";
    EXPECT_EQ(what_of([&] { get_ionization_energies(path); }),
              "Can not open file \"" + path + "\" because \"No such file or directory\".");
}

// A file larger than the reader's buffer, read in several blocks by the
// read-ahead thread, whose last line has no line end and whose stale buffer
// byte behind the data is a line end.
TEST(Readers, LargeFileWithoutFinalLineEnd) {
    TempDir dir;
    const long block = 1L << 24;
    // Rows are 13 bytes after a 22-byte header, so the offset of a line end depends on this value;
    // the assertion below checks that it holds.
    const long tail = 993;  // puts a line end at 3*block + tail
    const std::string header = "Sp. Name,g,Level (eV)\n";
    const std::string row = "Ca I,1.0,2.0\n";
    const long size = 4 * block + tail;
    std::string content = header;
    content.reserve(size);
    while (static_cast<long>(content.size()) + 13 + 40 < size) content += row;
    // Everything after the header is whole 13-byte rows, so this division is exact.
    const long rows = (static_cast<long>(content.size()) - static_cast<long>(header.size())) / 13;
    std::string last = "Ca I,3.0,2.";
    // The trailing zeros fill the file to exactly size bytes, and "2.000…" still reads as 2.0.
    last += std::string(size - content.size() - last.size(), '0');
    content += last;
    ASSERT_EQ(static_cast<long>(content.size()), size);
    ASSERT_EQ(content[3 * block + tail], '\n');
    const LevelTable t = get_levels_data(dir.write("big.csv", content));
    const auto& levels = t.at("Ca I");
    // rows full rows plus the unterminated last line; its g of 3.0 marks it as that line.
    ASSERT_EQ(static_cast<long>(levels.size()), rows + 1);
    EXPECT_EQ(levels.back().g, 3.0);
    EXPECT_EQ(levels.back().energy, 2.0);
}

// A CR as the last byte of the reader's first read (2^25 bytes): the byte that
// follows comes with the second read, and decides whether the line end is
// CR LF (loads) or a CR alone (refused, naming its line).
TEST(Readers, CarriageReturnAtTheEndOfAReadBlock) {
    TempDir dir;
    const std::size_t first_read = std::size_t(1) << 25;
    const std::string header = "Sp. Name,g,Level (eV)\n";
    const std::string row = "Ca I,1.0,2.0\n";
    std::string content = header;
    content.reserve(first_read + 64);
    while (content.size() + row.size() + 40 < first_read) content += row;
    const std::size_t line = (content.size() - header.size()) / row.size() + 2;
    std::string last = "Ca I,3.0,2.";
    // Padding leaves one byte for the CR, which then becomes byte 2^25 - 1.
    last += std::string(first_read - 1 - content.size() - last.size(), '0');
    content += last + "\r";
    ASSERT_EQ(content.size(), first_read);
    // Here the byte after the CR is LF, so the line end is CR LF and the next row loads with g =
    // 5.
    const std::string crlf = dir.write("crlf.csv", content + "\nCa I,5.0,1.0\n");
    EXPECT_EQ(get_levels_data(crlf).at("Ca I").back().g, 5.0);
    // Here a letter follows the CR, so the CR stands alone and the line holding it is refused.
    const std::string cr = dir.write("cr.csv", content + "Ca I,5.0,1.0\n");
    EXPECT_EQ(what_of([&] { get_levels_data(cr); }),
              "Line " + std::to_string(line) + " of file \"" + cr +
                  "\" holds a carriage return (CR) not followed by a line feed (LF): lines must end in LF or CR "
                  "LF, not in CR alone.");
}
