// The index a front end asks the compile for: where each thing the compile
// read stands, as the compile read it. Only called when there is an index, so
// a compile without one (-c) pays a test per item and nothing more.
#include <algorithm>

#include "compiler/internal.hpp"
#include "qb/script_chars.hpp"

namespace qb::compiler {

namespace {

bool is_blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void index_text(CompileState& st, std::size_t include) {
  const SourceTextInfo& info = st.texts.back();
  st.index->texts.push_back(IndexedText{info.name, info.path, info.parent, include, {}});
  // Offsets of an indexed text fit in 32 bits (TextSpan's).
  const std::string_view text(reinterpret_cast<const char*>(st.source_text), st.source_size);
  std::vector<std::uint32_t> starts;
  starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  starts.push_back(0);
  for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1))
    starts.push_back(static_cast<std::uint32_t>(k + 1));
  st.line_starts.push_back(std::move(starts));
}

TextSpan span_of(const CompileState& st, std::size_t begin, std::size_t end) {
  const std::vector<std::uint32_t>& starts = st.line_starts[st.current_text];
  // Nearly every place is on the line being read or the one before it: those
  // are tried before a search of all lines (a million places in a large script).
  const auto on = [&](long long number) {
    const auto k = static_cast<std::size_t>(number - 1);
    return number >= 1 && k < starts.size() && begin >= starts[k] && (k + 1 == starts.size() || begin < starts[k + 1]);
  };
  std::size_t line = 0;
  if (on(st.line_number)) {
    line = static_cast<std::size_t>(st.line_number - 1);
  } else if (on(st.line_number - 1)) {
    line = static_cast<std::size_t>(st.line_number - 2);
  } else {
    const auto after = std::upper_bound(starts.begin(), starts.end(), begin);
    line = static_cast<std::size_t>(after - starts.begin()) - 1;
  }
  return TextSpan{static_cast<std::uint32_t>(st.current_text), static_cast<std::int32_t>(line + 1),
                  static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
}

TextSpan span_trimmed(const CompileState& st, std::size_t begin, std::size_t end) {
  end = std::min(end, st.source_size);
  while (end > begin && is_blank(st.source_text[end - 1])) --end;
  return span_of(st, begin, std::max(begin, end));
}

TextSpan span_to_here(const CompileState& st, std::size_t begin) {
  return span_trimmed(st, begin, st.read_pos);
}

void index_name(CompileState& st, std::size_t begin, std::size_t word, std::size_t word_end, NameForm form,
                std::uint32_t checksum) {
  NameUse use;
  use.form = form;
  use.known = form != NameForm::word;
  use.checksum = checksum;
  use.place = span_to_here(st, begin);
  const TextSpan word_place = span_of(st, word, word_end);
  use.word_line = static_cast<std::uint16_t>(word_place.line - use.place.line);
  use.word_begin = word_place.begin;
  use.word_end = word_place.end;
  if (st.function_unnamed) {
    FunctionDef& f = st.index->functions.back();
    // The bracket and quoted forms name it as written between the dollar signs.
    const std::size_t around = form != NameForm::word ? 1 : 0;
    f.name.assign(reinterpret_cast<const char*>(st.source_text) + word - around, word_end - word + 2 * around);
    f.name_place = use.place;
    st.function_unnamed = false;
  }
  st.index->names.push_back(std::move(use));
}

void index_keyword(CompileState& st, Token keyword, std::size_t begin) {
  if (keyword != tok_function && keyword != tok_end_function) return;
  const bool end = keyword == tok_end_function;
  st.function_unnamed = false;
  std::vector<FunctionDef>& functions = st.index->functions;
  if (end) {
    if (!functions.empty() && !functions.back().closed) {
      functions.back().end = span_to_here(st, begin);
      functions.back().closed = true;
    }
    return;
  }
  FunctionDef f;
  f.keyword = span_to_here(st, begin);
  functions.push_back(std::move(f));
  st.function_unnamed = true;
}

void index_word(CompileState& st, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  const std::uint8_t* text = st.source_text;
  if (begin > 0 && text[begin - 1] == ':') --begin;  // ":i"
  const bool word = text[begin] == ':' || is_word_char(static_cast<char>(text[begin]));
  st.index->words.emplace_back(word ? WordUse::Kind::keyword : WordUse::Kind::op, span_of(st, begin, end));
}

void index_comment(CompileState& st, std::size_t begin) {
  std::size_t end = begin;
  while (end < st.source_size && st.source_text[end] != '\n' && st.source_text[end] != 0) ++end;
  st.index->words.emplace_back(WordUse::Kind::comment, span_trimmed(st, begin, end));
}

std::size_t index_block(CompileState& st, BlockUse::Kind kind, std::size_t begin, std::size_t end) {
  BlockUse block;
  block.kind = kind;
  block.open = span_of(st, begin, end);
  st.index->blocks.push_back(block);
  return st.index->blocks.size() - 1;
}

void index_block_closed(CompileState& st, std::size_t record, std::size_t begin, std::size_t end) {
  BlockUse& block = st.index->blocks[record];
  block.close = span_of(st, begin, end);
  block.closed = true;
}

void index_select(CompileState& st, std::size_t begin) {
  const TextSpan whole = span_to_here(st, begin);
  const std::size_t record = index_block(st, BlockUse::Kind::select, begin, begin + select_word.size());
  index_block_closed(st, record, whole.end - 1, whole.end);
}

void index_jump(CompileState& st, JumpUse::Kind kind, std::int32_t id, std::size_t begin) {
  // References are noted in the order they were read, as offset_references holds them.
  if (kind != JumpUse::Kind::target) st.reference_jumps.push_back(st.index->jumps.size());
  st.index->jumps.push_back(JumpUse{kind, id, span_to_here(st, begin)});
}

void mark_reference(CompileState& st, std::size_t k) {
  if (k >= st.reference_jumps.size()) return;
  const TextSpan& place = st.index->jumps[st.reference_jumps[k]].place;
  mark_fault(st, place.begin, place.end);
}

namespace {

// The token that stands at `pos` of the current text: a whole word (however
// much of it was read), a sigil with the word behind it, or one character;
// nothing at the end of the text or on a blank.
TextSpan token_at(const CompileState& st, std::size_t pos) {
  const std::uint8_t* text = st.source_text;
  pos = std::min(pos, st.source_size);
  if (pos == st.source_size || is_blank(text[pos])) return span_of(st, pos, pos);
  const auto word_char = [&](std::size_t k) { return is_word_char(static_cast<char>(text[k])); };
  std::size_t begin = pos;
  std::size_t end = pos + 1;
  if (word_char(pos)) {
    while (begin > 0 && word_char(begin - 1)) --begin;
  } else if (text[pos] != ':' && text[pos] != '%' && text[pos] != '#' && text[pos] != '$') {
    return span_of(st, pos, end);
  }
  while (end < st.source_size && word_char(end)) ++end;
  return span_of(st, begin, end);
}

// The innermost block still open, as the index has it (nullptr: none).
const BlockUse* innermost_block(const CompileState& st) {
  for (auto b = st.open_blocks.rbegin(); b != st.open_blocks.rend(); ++b)
    if (b->kind != BlockKind::include && b->record != no_index) return &st.index->blocks[b->record];
  return nullptr;
}

}  // namespace

void index_error(CompileState& st, FatalError& error) {
  CompileError e;
  e.status = error.status;
  e.message = std::move(error.message);
  e.stop = stop_places(st);
  e.fault = st.fault_kind;
  e.placed = !st.texts.empty();
  // Where the line counter stands, to tell how far it is behind the text's lines.
  std::size_t counted = st.fault_begin != no_index && st.fault_counted ? st.fault_begin : st.read_pos;
  if (e.placed) {
    if (st.fault_begin == no_index)
      e.place = token_at(st, st.read_pos);
    else if (st.fault_end == no_index)
      e.place = token_at(st, st.fault_begin);
    else
      e.place = span_of(st, st.fault_begin, st.fault_end);
  }
  // Status 6 is the unknown name, which is the last name read.
  const std::vector<NameUse>& names = st.index->names;
  if (e.status == 6 && !names.empty() && !names.back().known) {
    // An unknown name is a word, read in the current text.
    const TextSpan word = names.back().word_place();
    if (word.text == st.current_text)
      e.word.assign(reinterpret_cast<const char*>(st.source_text) + word.begin, word.end - word.begin);
    e.fault = CompileError::Fault::unknown_name;
    e.place = names.back().word_place();
    counted = e.place.begin;
  }
  counted = std::min(counted, st.source_size);
  st.line_drift = span_of(st, counted, counted).line - st.line_number;
  if (e.fault == CompileError::Fault::open_block || e.fault == CompileError::Fault::wrong_close) {
    const BlockUse* block = innermost_block(st);
    if (block == nullptr) {
      e.fault = CompileError::Fault::other;
    } else if (e.fault == CompileError::Fault::open_block) {
      e.related = e.place;
      e.place = block->open;
    } else {
      e.related = block->open;
    }
  }
  if (e.fault == CompileError::Fault::unknown_word && e.place.text == st.current_text)
    e.word.assign(reinterpret_cast<const char*>(st.source_text) + e.place.begin, e.place.end - e.place.begin);
  mark_fault(st, no_index);
  st.index->errors.push_back(std::move(e));
}

void skip_to_next_statement(CompileState& st) {
  std::size_t from = std::min(st.read_pos, st.source_size);
  // Never the same place twice: each error moves reading on.
  if (st.resumed_text == st.current_text && from <= st.resumed_at) from = st.resumed_at + 1;
  const std::string_view text(reinterpret_cast<const char*>(st.source_text), st.source_size);
  std::size_t next = text.find(":i", std::min(from, text.size()));
  if (next == std::string_view::npos) next = text.size();
  // The counter goes on from the line where reading goes on, as far behind
  // the text's lines as it was where the failure stopped it.
  st.line_number = span_of(st, next, next).line - st.line_drift;
  st.read_pos = next;
  st.resumed_text = st.current_text;
  st.resumed_at = next;
  if (next < text.size()) return;
  while (!st.open_blocks.empty() && st.open_blocks.back().kind != BlockKind::include) {
    const OpenBlock& block = st.open_blocks.back();
    if (block.kind == BlockKind::if_block || block.kind == BlockKind::do_if_block) {
      --st.if_depth;
    } else {
      --st.switch_depth;
      st.break_fields.resize(block.first_break);
    }
    st.open_blocks.pop_back();
  }
}

}  // namespace qb::compiler
