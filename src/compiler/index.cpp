// The index a front end asks the compile for: where each thing the compile
// read stands, as the compile read it. Only called when there is an index, so
// a compile without one (-c) pays a test per item and nothing more.
#include <algorithm>

#include "compiler/internal.hpp"

namespace qb::compiler {

namespace {

bool is_blank(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void index_text(CompileState& st, std::size_t include) {
  const SourceTextInfo& info = st.texts.back();
  st.index->texts.push_back(IndexedText{info.name, info.path, info.parent, include, {}});
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 0; k < st.source_size; ++k)
    if (st.source_text[k] == '\n') starts.push_back(k + 1);
  st.line_starts.push_back(std::move(starts));
}

TextSpan span_of(const CompileState& st, std::size_t begin, std::size_t end) {
  const std::vector<std::size_t>& starts = st.line_starts[st.current_text];
  const auto after = std::upper_bound(starts.begin(), starts.end(), begin);
  const std::size_t line = static_cast<std::size_t>(after - starts.begin()) - 1;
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
  if (form != NameForm::bracket) use.word.assign(reinterpret_cast<const char*>(st.source_text) + word, word_end - word);
  use.form = form;
  use.known = form != NameForm::word;
  use.checksum = checksum;
  use.place = span_to_here(st, begin);
  use.word_place = span_of(st, word, word_end);
  if (st.function_unnamed) {
    FunctionDef& f = st.index->functions.back();
    // The bracket and quoted forms name it as written between the dollar signs.
    if (form != NameForm::word)
      f.name.assign(reinterpret_cast<const char*>(st.source_text) + word - 1, word_end - word + 2);
    else
      f.name = use.word;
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
  st.index->jumps.push_back(JumpUse{kind, id, span_to_here(st, begin)});
}

void index_error(CompileState& st, FatalError& error) {
  CompileError e;
  e.status = error.status;
  e.message = std::move(error.message);
  e.stop = stop_places(st);
  // Status 6 is the unknown name, which is the last name read.
  const std::vector<NameUse>& names = st.index->names;
  if (e.status == 6 && !names.empty() && !names.back().known) {
    e.unknown_name = names.back().word;
    e.unknown_place = names.back().word_place;
  }
  st.index->errors.push_back(std::move(e));
}

void skip_to_next_statement(CompileState& st) {
  std::size_t from = std::min(st.read_pos, st.source_size);
  // Never the same place twice: each error moves reading on.
  if (st.resumed_text == st.current_text && from <= st.resumed_at) from = st.resumed_at + 1;
  const std::string_view text(reinterpret_cast<const char*>(st.source_text), st.source_size);
  std::size_t next = text.find(":i", std::min(from, text.size()));
  if (next == std::string_view::npos) next = text.size();
  // A failure may have set the line counter back to its item's line: it goes
  // on from the line where reading goes on.
  st.line_number = span_of(st, next, next).line;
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
