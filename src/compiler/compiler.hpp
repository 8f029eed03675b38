// The compile command (-c): script text to a QB file, and the compile as a
// function over text in memory for the other front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "common/system.hpp"

namespace qb {

// An included text as the compiler receives it.
struct SourceFile {
  enum class Status { ok, cannot_open, not_a_file, no_memory };
  Status status = Status::cannot_open;
  Bytes text;
  // Where it was found: includes inside it are looked up beside this path.
  std::string path;
  // Two names of one text give the same identity, so that an include of itself
  // is caught; empty when it cannot be told.
  std::string identity;
  // Not found: every path it was looked for at, in order, for the message.
  std::vector<std::string> tried;
};

// The one way the compiler reads an included text: `name` as the script
// gives it, `including_path` the path of the text that includes it (empty
// for a text that is not a file). Front ends may serve texts from memory.
using SourceReader = std::function<SourceFile(const std::string& name, const std::string& including_path)>;

// Where an include of `name` is looked for, in order: in `base_folder` (the
// working folder when empty), beside `including_path`, and last its final
// piece beside `including_path`, so that a text moved away from where its
// include line was written still finds the table file beside it. No path twice.
std::vector<std::string> include_candidates(const std::string& name, const std::string& including_path,
                                            const std::string& base_folder = {});

// The default reader: the first of include_candidates() that exists, looked
// for from the working folder. Only regular files are read (a device never
// ends, a named pipe may never open).
SourceFile read_source_file(const std::string& name, const std::string& including_path);

// What a compile sees of the files it may include: the disk, or files held in
// memory (the page's folder).
struct FileAccess {
  std::function<FileKind(const std::string& path)> kind;
  std::function<ReadStatus(const std::string& path, Bytes& out)> read;
  std::function<std::string(const std::string& path)> identity;  // as source_identity
};
FileAccess disk_files();

// read_source_file that looks in `folder` first instead of the working folder.
SourceReader source_reader_in(std::string folder, FileAccess files = disk_files());

// The identity read_source_file gives the file at `path` (empty if unknown).
std::string source_identity(const std::string& path);

// One place in a text: the text's name as the command line or the include
// gave it (empty for the text given in memory) and a line (from 1).
struct SourcePlace {
  std::string text;
  long long line = 0;
  std::string path;  // where the text was found (the main text: the request's path)
};

// ---- The compile's index: what it read and where, for front ends that show it ----

// A stretch of a text the compile read: the text (an index in
// CompileIndex::texts), the line (from 1) of its start, and its bytes
// [begin, end) in that text. Columns are found from the offsets when asked.
// An index holds hundreds of thousands of these for a large script: they are
// kept small (texts the index covers stay below 4 GiB).
struct TextSpan {
  std::uint32_t text = 0;
  std::int32_t line = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

constexpr std::size_t no_index = static_cast<std::size_t>(-1);

// A text the compile opened: the main text (0) or an included one.
struct IndexedText {
  std::string name;                // as the request or the include gave it
  std::string path;                // where it was found
  std::size_t parent = 0;          // the including text (the main text is its own parent)
  std::size_t include = no_index;  // the include (CompileIndex::includes) that opened it
  std::string text;                // an included text's bytes as compiled (the main text is the caller's)
};

// An "#addx" line, from the "#" to the closing quote.
struct Declaration {
  std::string name;
  std::uint32_t checksum = 0;
  TextSpan place;
  std::string note;  // a "#/" comment later on the same line, its text after "#/" and blanks
};

// How a name reference is written.
enum class NameForm : std::uint8_t {
  word,     // $Name$: a name of the table
  bracket,  // $[12345678]$: the checksum's bytes
  quoted,   // $"Name"$: the game's checksum of the text, no table line
};

// "$Name$", "$[12345678]$" or "$"Name"$", from the first "$" to the second.
// The name itself is the text at `word_place()`: a large script holds hundreds
// of thousands of these, and they keep no copy of it (and in 32 bytes).
struct NameUse {
  NameForm form = NameForm::word;
  bool known = false;          // the checksum was found (always, for the bracket and quoted forms)
  std::uint16_t word_line = 0;  // lines from the place's first to the word's
  std::uint32_t checksum = 0;
  TextSpan place;
  std::uint32_t word_begin = 0;
  std::uint32_t word_end = 0;

  // The word, the bracket's eight digits or the text between the quotes.
  TextSpan word_place() const {
    return TextSpan{place.text, place.line + word_line, word_begin, word_end};
  }
};

// '%include "name"' as resolved.
struct IncludeUse {
  std::string name;             // as the script gives it
  std::string path;             // where the reader found it (empty: not found)
  TextSpan place;               // from the "%" to the closing quote
  std::size_t text = no_index;  // the text it opened (no_index: it did not open)
};

// ":POS(n)", ":OFFSET(n)", ":BREAKTO(n)".
struct JumpUse {
  enum class Kind : std::uint8_t { target, offset, break_to };
  Kind kind = Kind::target;
  std::int32_t id = 0;
  TextSpan place;
};

// A block: its opening keyword and, once it closed, its closing one.
struct BlockUse {
  enum class Kind : std::uint8_t { if_block, do_if_block, switch_block, select };
  Kind kind = Kind::if_block;
  TextSpan open;
  TextSpan close;
  bool closed = false;
};

// "function $Name$ ... endfunction": the name is the first name after the keyword.
struct FunctionDef {
  std::string name;  // empty until a name follows
  TextSpan keyword;
  TextSpan name_place;
  TextSpan end;  // "endfunction"
  bool closed = false;
};

// "%i(decimal,hex)" or "%i(,hex)".
struct IntegerUse {
  std::int32_t value = 0;  // what the compiler takes
  bool has_decimal = false;
  std::uint32_t hex_value = 0;  // what the hex half reads
  TextSpan place;
  TextSpan decimal;
  TextSpan hex;  // after the comma, up to ")" (blanks left out)
};

struct FloatUse {
  float value = 0;
  TextSpan place;
};

// "%vec2(x,y)" and "%vec3(x,y,z)".
struct VectorUse {
  float values[3] = {0, 0, 0};
  std::uint8_t count = 0;
  TextSpan place;
};

// "%s(length,"text")" and "%sc(...)".
struct StringUse {
  std::size_t size = 0;  // the text's bytes
  TextSpan place;
  TextSpan length;  // before the comma (blanks left out)
};

// A keyword, an operator or a "#/" comment: what the compile reads as it
// stands, for an editor that colours the text. A large script has a million
// of these: each keeps its text, kind and bytes in 12 bytes, not its line.
struct WordUse {
  enum class Kind : std::uint8_t { keyword, op, comment };
  WordUse(Kind kind, const TextSpan& place)
      : text(place.text), kind_bits(static_cast<std::uint32_t>(kind)), begin(place.begin), end(place.end) {}
  Kind kind() const { return static_cast<Kind>(kind_bits); }
  // Where it stands, with no line (0).
  TextSpan place() const { return TextSpan{text, 0, begin, end}; }

  std::uint32_t text : 30;
  std::uint32_t kind_bits : 2;
  std::uint32_t begin;
  std::uint32_t end;
};

// Where the compile stopped, and why.
struct CompileError {
  int status = 0;
  std::string message;  // exactly as printed
  std::vector<SourcePlace> stop;
  // With an index, what the error is about and where: the token at fault (for
  // a block left open, its opening keyword; for an unknown name, the name
  // between the dollar signs) and the other place it concerns: for a block
  // left open, where the text ended (or the ":end" that ended it); for a
  // closing keyword that does not fit, the opening of the block it stands in.
  // `placed` is false when nothing was read.
  enum class Fault : std::uint8_t { other, unknown_name, unknown_word, open_block, wrong_close };
  Fault fault = Fault::other;
  bool placed = false;
  TextSpan place;
  TextSpan related;
  std::string word;  // an unknown name or word, whole (empty for any other error)
};

// Everything in text order, included texts where their include stands.
struct CompileIndex {
  std::vector<IndexedText> texts;
  std::vector<Declaration> declarations;
  std::vector<NameUse> names;
  std::vector<IncludeUse> includes;
  std::vector<JumpUse> jumps;
  std::vector<BlockUse> blocks;
  std::vector<FunctionDef> functions;
  std::vector<IntegerUse> integers;
  std::vector<FloatUse> floats;
  std::vector<StringUse> strings;
  std::vector<VectorUse> vectors;
  // Every keyword, operator and comment: a million of them in a large script,
  // held in pieces rather than in one block that is copied each time it grows.
  std::deque<WordUse> words;
  // With an index the compile goes on after an error at the next ":i" of the
  // same text, its open blocks kept: one error per statement at most, the
  // first the one a compile without an index stops at.
  std::vector<CompileError> errors;
  // Where each line of the request's text starts (0, then after each LF), as
  // the compile found them; empty when it read a converted copy of the text.
  std::vector<std::uint32_t> line_starts;
};

struct CompileOutput {
  int status = 0;
  // Status 0: the QB file. Otherwise: the stream as it stood when the compile
  // stopped (what "temp.dump" receives); with an index, as it stood at the end.
  Bytes bytes;
  // An included text could not be read as 8-bit text (or the main text was
  // refused): nothing worth a "temp.dump".
  bool text_refused = false;
  // A failed compile: the message it printed, exactly (empty when it ended
  // without one, as out of memory does) ...
  std::string message;
  // ... and where it stopped: the main text's place first, then each included
  // text's down to the one that failed (the outer places are the include
  // lines). A jump mark that has no target is placed at its reference.
  std::vector<SourcePlace> stop;
  // Where every text that an include opened was found, in order.
  std::vector<std::string> included;
};

struct CompileRequest {
  std::string_view text;
  // Instead of `text`: a buffer holding it that the compile may take over and
  // change, which spares a copy of a text loaded only to be compiled (-c).
  Bytes* text_buffer = nullptr;
  std::string name;  // the text's name for includes and places; may be empty
  std::string path;  // where the text lives, for includes beside it; may be empty
  bool thug1_mode = false;
  SourceReader read_include = read_source_file;
  // When given, the compile fills it in and goes on after errors.
  CompileIndex* index = nullptr;
  // `text` is followed by a zero byte the compile may read (as a std::string's
  // is): the compile reads it where it stands, sparing the copy.
  bool text_ends_in_zero = false;
};

// Compiles script text held in memory; writes no file. Messages go to `con`
// exactly as -c prints them.
CompileOutput compile_source(const CompileRequest& request, Console& con);

// compile_source of `text` with the default reader and no name.
CompileOutput compile_text(std::string_view text, bool thug1_mode, Console& con);

// Compiles `file_name` and writes `file_name`.qb (or `output_name`, when
// given); on an error after the script was loaded writes "temp.dump" instead.
// Returns the exit status.
int compile_file(const std::string& file_name, bool thug1_mode, Console& con, const std::string& output_name = {});

// compile_file as the drops and -c FOLDER run it: from the text's own folder
// `folder` ("" for the working one), without changing the working folder.
// Includes are looked for there first and "temp.dump" goes there; only a
// compile that failed leaves one, not a QB file that could not be written.
// `included`, when given, receives CompileOutput::included; `failure`, when
// given, a failed compile's message and stop places.
int compile_in_folder(const std::string& file_name, const std::string& folder, bool thug1_mode, Console& con,
                      const std::string& output_name, std::vector<std::string>* included = nullptr,
                      CompileError* failure = nullptr);

}  // namespace qb
