// The compiler's shared state and the functions that work on it. The
// statement loop, the block compilers and the include handler hand over to
// each other, so they are all declared here; each lives in the file named
// beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"
#include "common/platform.hpp"
#include "compiler/compiler.hpp"
#include "qb/name_entry.hpp"
#include "qb/script_chars.hpp"
#include "qb/tokens.hpp"

namespace qb::compiler {

// A 32-bit jump field waiting for its value (reference), or a numbered
// position that references point to (target, size 0).
struct QB_OFFSET {
  std::size_t pos;
  std::int32_t id;
  std::int32_t size;
  // A reference's place in the script, for a failure found after the text.
  std::size_t text = 0;  // index in CompileState::texts
  long long line = 0;
};

// A text the compile has opened: the main text (index 0) or an included one.
struct SourceTextInfo {
  std::string name;            // as the command line or the include gave it
  std::string path;            // where it was found (includes inside it are looked up beside it)
  std::size_t parent = 0;      // the including text (the main text is its own parent)
  long long include_line = 0;  // the line of the parent's include command
};

// Blocks and included texts that are open, innermost last. Nesting lives in
// these explicit stacks rather than in recursion, so no depth of nesting can
// overflow the call stack.
enum class BlockKind : std::uint8_t {
  include,        // an included text is being compiled (its data: open_includes.back())
  if_block,       // if ... else ... endif
  do_if_block,    // doIf ... doElse ... endif
  switch_head,    // switch: the expression before the first clause
  switch_clause,  // switch: the body of a case or default clause
};

struct OpenBlock {
  BlockKind kind;
  std::size_t field = 0;          // if: the 16-bit field still waiting for its target; clause: its skip field
  std::size_t first_break = 0;    // switch: where its endcase fields start in CompileState::break_fields
  std::size_t record = no_index;  // its entry in the index's blocks, when there is an index
};

// The including text's reading state, put back when the included text is done.
struct OpenInclude {
  Bytes text;  // the included text plus a zero byte
  const std::uint8_t* saved_text;
  std::size_t saved_size;
  std::size_t saved_pos;
  long long saved_line;
  std::size_t saved_text_index;
  std::string identity;  // empty: not known
};

// read_source_file as a SourceReader that lives as long as the program.
const SourceReader& file_source_reader();

struct CompileState {
  CompileState(Console& console, bool thug1, const SourceReader& reader = file_source_reader())
      : con(console), thug1_mode(thug1), read_include(reader) {}

  Console& con;
  const bool thug1_mode;
  const SourceReader& read_include;

  // Every text opened so far, and the one being read.
  std::vector<SourceTextInfo> texts;
  std::size_t current_text = 0;

  // The text being read. source_text[source_size] is always a zero byte, so the
  // C library's float conversion stops inside the buffer.
  const std::uint8_t* source_text = reinterpret_cast<const std::uint8_t*>("");
  std::size_t source_size = 0;
  std::size_t read_pos = 0;
  long long line_number = 1;
  std::string word_buffer;
  std::string string_buffer;

  Bytes output_bytes;
  std::vector<QB_OFFSET> offset_references;
  std::vector<QB_OFFSET> offset_targets;
  std::unordered_map<std::int32_t, std::size_t> first_target;  // label id -> index in offset_targets
  std::vector<QB_NAME> name_table;
  std::unordered_map<std::string, std::size_t> first_name;  // name text -> index in name_table

  int if_depth = 0;
  int switch_depth = 0;
  std::vector<OpenBlock> open_blocks;
  std::vector<OpenInclude> open_includes;
  std::vector<std::size_t> break_fields;       // endcase fields of the open switches
  std::unordered_set<std::string> open_files;  // identities of the main file and every include in progress
  bool text_refused = false;                   // an included text could not be read as 8-bit text: no temp.dump

  // What a front end asked to know (nullptr: nothing, as for -c), and what
  // filling it in needs: where each text's lines start, where the compile last
  // went on after an error, and whether the last function waits for its name.
  CompileIndex* index = nullptr;
  std::vector<std::vector<std::size_t>> line_starts;
  std::size_t resumed_text = no_index;
  std::size_t resumed_at = 0;
  bool function_unnamed = false;
  std::vector<std::size_t> reference_jumps;  // offset_references[k]'s entry in the index's jumps
  // Set by a failure as it stops, for the index: where the token at fault
  // stands in the current text ([begin, end); end no_index: the token that
  // starts at begin; begin no_index: the one at read_pos), what it is, and
  // whether the line counter stands at `begin` (else at read_pos).
  std::size_t fault_begin = no_index;
  std::size_t fault_end = no_index;
  CompileError::Fault fault_kind = CompileError::Fault::other;
  bool fault_counted = true;
  // The line breaks that the line counter had not counted (or counted more)
  // where the compile last failed: line breaks inside strings are not counted.
  // Reading goes on with the counter as far behind, as -c's would be.
  long long line_drift = 0;
};

// Notes the token at fault before a failure. Failures only: the compile
// itself never reads these.
inline void mark_fault(CompileState& st, std::size_t begin, std::size_t end = no_index,
                       CompileError::Fault kind = CompileError::Fault::other, bool counted_at_begin = true) {
  st.fault_begin = begin;
  st.fault_end = end;
  st.fault_kind = kind;
  st.fault_counted = counted_at_begin;
}

// ---- reader.cpp: the reading primitives ----

// The byte at read_pos + ahead, or 0 at or past the end of the text.
inline char char_at(const CompileState& st, std::size_t ahead = 0) {
  const std::size_t p = st.read_pos + ahead;
  return p < st.source_size ? static_cast<char>(st.source_text[p]) : '\0';
}
inline bool at_end(const CompileState& st) {
  return st.read_pos >= st.source_size;
}

bool is_digit(const CompileState& st);
bool is_word_start(const CompileState& st);
// Whether the text at read_pos begins with `word` (the byte after it is not examined).
bool starts_with(const CompileState& st, std::string_view word);
// The rest of the text from read_pos (empty at or past the end).
std::string_view rest(const CompileState& st);
// Whether the text at read_pos begins with the token's word (token_word).
inline bool at_keyword(const CompileState& st, Token token) {
  return starts_with(st, token_word(token));
}

// Where reading starts in a whole text: past a UTF-8 byte-order mark
// (EF BB BF), which many editors put at the start of a file; else at 0.
std::size_t text_start(const std::uint8_t* text, std::size_t size);
// Turns a loaded text saved as UTF-16 into the 8-bit text it stands for
// (read_utf16_text); for one that cannot be read so, the message naming `name`.
std::optional<std::string> text_encoding_problem(const std::string& name, Bytes& text);
void skip_whitespace(CompileState& st);
// Steps over a keyword already matched at read_pos and the whitespace behind it.
void consume(CompileState& st, std::string_view word);
// Steps over `word` if the text at read_pos begins with it.
inline bool take_word(CompileState& st, std::string_view word) {
  if (!starts_with(st, word)) return false;
  consume(st, word);
  return true;
}
inline bool take_keyword(CompileState& st, Token token) {
  return take_word(st, token_word(token));
}
void expect_char(CompileState& st, char expected);
void read_string(CompileState& st);
void read_word(CompileState& st);
std::int32_t read_number(CompileState& st);
std::int32_t read_hex_number(CompileState& st);
void skip_hex_digits(CompileState& st);
void skip_decimal_digits(CompileState& st);

// ---- values.cpp: "#" directives, "%" commands, includes, names ----
// Skips "#/" comments where no other item may stand (between a switch's clauses).
void skip_comments(CompileState& st);
void read_directive(CompileState& st);
void read_percent_command(CompileState& st);
// Switches reading to the included file named next; end_include switches back.
void begin_include(CompileState& st, long long include_line, std::size_t begin);
void end_include(CompileState& st);
float read_float(CompileState& st);
// The value of "-?digits.digits" at `p` (before `end`) by exact double
// arithmetic, the same as strtod's; false for what only strtod reads.
bool read_exact_decimal(const std::uint8_t* p, const std::uint8_t* end, double& out);
void add_name(CompileState& st, std::uint32_t checksum, std::string text);
// The checksum of `name`; an unknown name stops the compile, naming `line`,
// the line on which the name stands.
std::uint32_t lookup_name(CompileState& st, const std::string& name, long long line);

// ---- statements.cpp ----
// Compiles items up to the end of the main text, handing each stop at a
// closing keyword (or the end of an included text) to the innermost open
// block. Blocks left open by an error stay open when it is called again.
void compile_statements(CompileState& st);

// ---- blocks.cpp: if/else, doIf/doElse, switch ----
// Each begin_* appends the block's opening tokens and opens it; the statement
// loop then compiles its statements and calls continue_block where it stops.
// `begin`: where its keyword stands, for the index.
void begin_if(CompileState& st, std::size_t begin);
void begin_do_if(CompileState& st, std::size_t begin);
void begin_switch(CompileState& st, std::size_t begin);
// The statement loop stopped (closing keyword or end of text) inside the
// innermost open block: go on with that block or close it.
void continue_block(CompileState& st);

// ---- colon.cpp: ":" commands and select ----
void compile_colon_command(CompileState& st);
void compile_select(CompileState& st);

// ---- index.cpp: filling in CompileState::index (callers check that there is one) ----
// The text just opened (st.texts.back()): its entry and its line starts.
void index_text(CompileState& st, std::size_t include);
// The stretch from `begin` to the last byte read (the blanks behind left out).
TextSpan span_to_here(const CompileState& st, std::size_t begin);
// The stretch [begin, end) without the blanks at its end.
TextSpan span_trimmed(const CompileState& st, std::size_t begin, std::size_t end);
TextSpan span_of(const CompileState& st, std::size_t begin, std::size_t end);
void index_name(CompileState& st, std::size_t begin, std::size_t word, std::size_t word_end, NameForm form,
                std::uint32_t checksum);
// A plain keyword read at `begin` (the index notes functions).
void index_keyword(CompileState& st, Token keyword, std::size_t begin);
// "select(...)" read from `begin`.
void index_select(CompileState& st, std::size_t begin);
std::size_t index_block(CompileState& st, BlockUse::Kind kind, std::size_t begin, std::size_t end);
void index_block_closed(CompileState& st, std::size_t record, std::size_t begin, std::size_t end);
void index_jump(CompileState& st, JumpUse::Kind kind, std::int32_t id, std::size_t begin);
// Marks offset_references[k]'s place as the token at fault.
void mark_reference(CompileState& st, std::size_t k);
// A failure the compile goes on after: its message, places and unknown name.
void index_error(CompileState& st, FatalError& error);
// After an error: reading goes on at the next ":i" of the text being read;
// at its end, the blocks opened in that text are given up.
void skip_to_next_statement(CompileState& st);

// ---- driver.cpp ----
void resolve_offsets(CompileState& st);
// Runs the whole compile on `text` (which must end with an extra zero byte
// not counted in `size`): statements, name entries, end token, offsets.
void compile_main_text(CompileState& st, const std::uint8_t* text, std::size_t size);
// Where the compile stands (or stood when it failed): the current text's
// place and its includers', outermost first.
std::vector<SourcePlace> stop_places(const CompileState& st);

}  // namespace qb::compiler
