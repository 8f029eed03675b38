/*
 * Answers editor requests by looking up byte offsets and line ranges in the index a compile left
 * in a Document. Text number 0 is the document itself, so places in included texts are passed
 * over, except as the target of a jump or an include. Work is done in byte offsets, and results
 * become lines and columns only when they are written. The request functions take the Document as
 * const, so its text, line index, names and findings have to be filled in, and agree with each
 * other, before a call. file_symbols differs: it builds and compiles a temporary Document, then
 * hands it to the same symbol code.
 */
#include "lsp/features.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "lsp/analysis.hpp"
#include "pre/checksum.hpp"
#include "qb/script_chars.hpp"
#include "qb/tokens.hpp"

namespace qb::lsp {

namespace {

// Only the document's own places answer a position in it.
template <typename Item>
const TextSpan& place_of(const Item& item) {
  return item.place;
}
// Chosen over the template for a WordUse, which gives its place through a call. The span comes
// back by value, and the const reference in item_at keeps it alive while it is tested.
TextSpan place_of(const WordUse& word) {
  return word.place();
}

// A linear search that gives the first hit in index order. Places are half-open: one from 10 to 14
// answers offsets 10 to 13, and a cursor at 14 is past it.
template <typename Items>
const typename Items::value_type* item_at(const Items& items, std::size_t offset) {
  for (const auto& item : items) {
    const TextSpan& place = place_of(item);
    if (place.text == 0 && offset >= place.begin && offset < place.end) return &item;
  }
  return nullptr;
}

// The target a jump goes to: the first ":POS" of its number, as the compile resolves it.
const JumpUse* target_of(const Document& doc, std::int32_t id) {
  for (const JumpUse& j : doc.index.jumps)
    if (j.kind == JumpUse::Kind::target && j.id == id) return &j;
  // A jump may have no target, so callers have to test for null.
  return nullptr;
}

// Fixes are offered for the lines the editor asks about: a cursor anywhere on
// the line of a finding brings its fixes.
bool overlaps(const Range& a, const Range& b) {
  return a.start.line <= b.end.line && b.start.line <= a.end.line;
}

// Having no names file gives null as well, so a caller needs one test for both cases.
const DictionaryEntry* listed(const Document& doc, std::uint32_t checksum) {
  return doc.names_file == nullptr ? nullptr : doc.names_file->names.find(checksum);
}

// Where the text between '$"' and the cursor begins, when the cursor stands in one.
std::optional<std::size_t> quoted_name_start(const std::string& text, std::size_t offset) {
  // Only a quote, a "$" or a line break stops the walk back, so a quoted name may hold blanks but
  // cannot reach over lines.
  std::size_t k = offset;
  while (k > 0 && text[k - 1] != '"' && text[k - 1] != '$' && text[k - 1] != '\n') --k;
  if (k == 0 || text[k - 1] != '"') return std::nullopt;
  // Blanks may stand between the "$" and its quote. With the cursor at the end of '$"ab', k stops
  // at 2, d is 1 and text[0] is the "$", so the name starts at 2.
  std::size_t d = k - 1;
  while (d > 0 && (text[d - 1] == ' ' || text[d - 1] == '\t')) --d;
  // A '$' right after a quote closes a name: '$"a"$ "' opens nothing.
  if (d == 0 || text[d - 1] != '$' || (d >= 2 && text[d - 2] == '"')) return std::nullopt;
  return k;
}

// Needs start <= offset <= the text's size, which completion ensures by clamping the offset before
// it looks for the quote.
std::vector<CompletionItem> dictionary_completion(const Document& doc, std::size_t start, std::size_t offset) {
  std::vector<CompletionItem> items;
  if (doc.names_file == nullptr) return items;
  const std::string typed = fold_name(std::string_view(doc.text).substr(start, offset - start));
  // At the very end of the text compare sees an empty piece, which differs from the quote, so the
  // name counts as not closed.
  const bool closed = doc.text.compare(offset, 1, "\"") == 0;
  for (const auto& [checksum, entry] : doc.names_file->names.entries()) {
    // rfind with position 0 tests for a prefix only. With nothing typed yet every entry passes.
    if (fold_name(entry.name).rfind(typed, 0) != 0) continue;
    // With a quote already after the cursor the insert text stays empty, so the label alone goes
    // in; otherwise the closing quote and "$" are added.
    items.push_back(CompletionItem{entry.name, format_text("0x%08x", checksum), "in " + doc.names_file->path,
                                   closed ? std::string() : entry.name + "\"$"});
  }
  std::sort(items.begin(), items.end(),
            [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  return items;
}

// The words the compiler takes as keywords, as the token table writes them.
std::vector<std::string_view> keyword_words() {
  std::vector<std::string_view> words;
  for (std::size_t b = 0; b < token_table.size(); ++b) {
    const std::string_view w = token_word(static_cast<std::uint8_t>(b));
    // The table is indexed by token byte and may have empty entries, signs and repeated words;
    // only the first of equal words that start like a word is kept.
    if (!w.empty() && is_word_start_char(w.front()) && std::find(words.begin(), words.end(), w) == words.end())
      words.push_back(w);
  }
  return words;
}

// The value forms "%" opens, and what each holds.
struct ValueForm {
  std::string_view text;
  const char* detail;
  const char* snippet;  // what follows the "%"
};
// Each text has to begin with "%": completion cuts that character off for the label, and the
// snippet leaves it out because it is already typed. Picking "GLOBAL%" after a "%" thus gives
// "%GLOBAL%".
constexpr ValueForm value_forms[] = {
    {integer_form, "integer: decimal and hex", "i(0,00000000)"},
    {float_form, "float", "f(0.0)"},
    {vector2_form, "2D vector", "vec2(0.0,0.0)"},
    {vector3_form, "3D vector", "vec3(0.0,0.0,0.0)"},
    {string_form, "string: length and text", "s(0,\"\")"},
    {local_string_form, "local string: length and text", "sc(0,\"\")"},
    {"%include ", "reads another text in place", "include \"\""},
    {"%GLOBAL%", "the global marker", "GLOBAL%"},
};

std::string bits_text(float value) {
  return format_text("0x%08x", float_bits(value));
}

// The comparison is exact, case included, and a word with no entry gives null, for which callers
// have their own wording.
const char* keyword_meaning(std::string_view word) {
  static const std::pair<std::string_view, const char*> meanings[] = {
      {"function", "opens a function, closed by endfunction"},
      {"endfunction", "closes a function"},
      {"if", "opens a conditional block: else, endif"},
      {"doIf", "opens a conditional block: doElse, endif"},
      {"else", "the other branch of an if"},
      {"doElse", "the other branch of a doIf"},
      {"endif", "closes an if or doIf"},
      {"while", "opens a loop, closed by loop_to"},
      {"loop_to", "closes a while loop"},
      {"continue", "goes on with the next round of the loop"},
      {"return", "leaves the function"},
      {"switch", "opens a switch: case, default, endcase, end_switch"},
      {"case", "a clause of a switch"},
      {"default", "the clause of a switch no case matched"},
      {"endcase", "ends a switch clause"},
      {"end_switch", "closes a switch"},
      {"NOT", "negates what follows"},
      {"OR", "either"},
      {"AND", "both"},
      {"isNull", "tests for no value"},
      {":i", "starts a line of the script"},
      {":s{", "opens a structure"},
      {":s}", "closes a structure"},
      {":a{", "opens an array"},
      {":a}", "closes an array"},
  };
  for (const auto& [w, meaning] : meanings)
    if (w == word) return meaning;
  return nullptr;
}

// A place of the document's own text as the protocol's (line, column, length)
// on the line it starts on.
struct TokenPlace {
  // Byte offsets in the document's text, the end not included; semantic_tokens works out line and
  // column when it writes the token.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  int type = 0;
};

// The values are sent as indexes into semantic_token_types, so both lists must keep the same
// order: t_label is 7 and "label" is the eighth string.
enum TokenType { t_keyword, t_variable, t_number, t_string, t_operator, t_comment, t_macro, t_label };

}  // namespace

const std::vector<std::string>& semantic_token_types() {
  static const std::vector<std::string> types{"keyword", "variable", "number", "string",
                                              "operator", "comment", "macro", "label"};
  return types;
}

// Gathers the places of every kind from the index, sorts them, drops the overlapping ones and
// writes the rest as steps from the token before.
std::vector<long long> semantic_tokens(const Document& doc) {
  std::vector<TokenPlace> places;
  const auto add = [&](const TextSpan& span, int type) {
    if (span.text == 0 && span.end > span.begin) places.push_back(TokenPlace{span.begin, span.end, type});
  };
  for (const NameUse& n : doc.index.names) add(n.place, t_variable);
  for (const IntegerUse& v : doc.index.integers) add(v.place, t_number);
  for (const FloatUse& v : doc.index.floats) add(v.place, t_number);
  for (const VectorUse& v : doc.index.vectors) add(v.place, t_number);
  for (const StringUse& v : doc.index.strings) add(v.place, t_string);
  for (const JumpUse& j : doc.index.jumps) add(j.place, t_label);
  for (const Declaration& d : doc.index.declarations) add(d.place, t_macro);
  for (const IncludeUse& i : doc.index.includes) add(i.place, t_macro);
  for (const WordUse& w : doc.index.words)
    add(w.place(),
        w.kind() == WordUse::Kind::comment ? t_comment : w.kind() == WordUse::Kind::op ? t_operator : t_keyword);
  // The longer of two that start together wins (":POS(1)" over its word); one inside another is left out.
  std::sort(places.begin(), places.end(), [](const TokenPlace& a, const TokenPlace& b) {
    // Spans 10 to 17 and 10 to 14 sort with the longer first, so the loop below takes it and skips
    // the other.
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<long long> data;
  data.reserve(places.size() * 5);
  std::uint32_t covered = 0;
  // Starts at the beginning of the text, so the first token's steps are its own line and column.
  Position last;
  for (const TokenPlace& p : places) {
    // After a token from 10 to 17, one that begins at 12 is skipped and one that begins at 17 is
    // taken.
    if (p.begin < covered) continue;
    // The full end is kept here, before the cut at the line's end, so tokens inside the later
    // lines of a long one are left out too.
    covered = p.end;
    const Position start = position_of(doc.text, doc.lines, p.begin);
    // A token stops at its line's end: editors take no token over two lines.
    std::size_t end = p.end;
    const std::size_t line_end = doc.text.find('\n', p.begin);
    if (line_end != std::string::npos && line_end < end) end = line_end;
    const long long length = utf16_length(std::string_view(doc.text).substr(p.begin, end - p.begin), doc.lines.encoding);
    // A token with nothing before its line break is dropped before `last` moves, so the next steps
    // still count from the last token written.
    if (length <= 0) continue;
    data.push_back(start.line - last.line);
    data.push_back(start.line == last.line ? start.character - last.character : start.character);
    data.push_back(length);
    data.push_back(p.type);
    data.push_back(0);
    last = start;
  }
  return data;
}

std::vector<Fold> folding_ranges(const Document& doc) {
  std::vector<Fold> folds;
  const auto add = [&](const TextSpan& open, const TextSpan& close) {
    // Both ends have to stand in the document itself, since lines of two different texts cannot
    // make one fold.
    if (open.text != 0 || close.text != 0) return;
    const long long first = position_of(doc.text, doc.lines, open.begin).line;
    const long long last = position_of(doc.text, doc.lines, close.begin).line;
    // A pair that opens and closes on one line has nothing to fold.
    if (last > first) folds.push_back(Fold{first, last});
  };
  for (const FunctionDef& f : doc.index.functions)
    if (f.closed) add(f.keyword, f.end);
  for (const BlockUse& b : doc.index.blocks)
    if (b.closed) add(b.open, b.close);
  // Structures and arrays: their ":s{" and ":a{" with the closing word that matches.
  std::vector<TextSpan> open;
  for (const WordUse& w : doc.index.words) {
    // The test on the text number comes first, because the offsets of a word from an include would
    // not fit doc.text.
    if (w.text != 0 || w.end - w.begin != 3 || doc.text[w.begin] != ':') continue;
    const char c = doc.text[w.begin + 2];
    if (c == '{') {
      open.push_back(w.place());
    } else if (c == '}' && !open.empty()) {
      add(open.back(), w.place());
      open.pop_back();
    }
  }
  std::sort(folds.begin(), folds.end(), [](const Fold& a, const Fold& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  return folds;
}

std::vector<InlayHint> inlay_hints(const Document& doc, const Range& range) {
  std::vector<InlayHint> hints;
  const auto wanted = [&](const Position& p) { return p.line >= range.start.line && p.line <= range.end.line; };
  for (const NameUse& use : doc.index.names) {
    // Only names written as words get a hint; the bracket form shows its checksum already.
    if (use.place.text != 0 || use.form != NameForm::word) continue;
    const Position at = position_of(doc.text, doc.lines, use.place.end);
    if (wanted(at)) hints.push_back(InlayHint{at, format_text("0x%08x", path_checksum(name_word(doc, use)))});
  }
  for (const JumpUse& j : doc.index.jumps) {
    if (j.place.text != 0 || j.kind == JumpUse::Kind::target) continue;
    const Position at = position_of(doc.text, doc.lines, j.place.end);
    // Tested before target_of, which goes through the whole jump list, so jumps outside the range
    // cost little.
    if (!wanted(at)) continue;
    const JumpUse* target = target_of(doc, j.id);
    if (target == nullptr) continue;
    // A target in an included text has that text's name put before its line, as the line number
    // alone would seem to mean this document.
    const std::string in = target->place.text == 0 ? std::string() : doc.index.texts[target->place.text].name + " ";
    hints.push_back(InlayHint{at, format_text("-> %sline %lld", in.c_str(), static_cast<long long>(target->place.line))});
  }
  // Names and jumps were gathered in two passes, so their hints have to be merged into text order.
  std::sort(hints.begin(), hints.end(), [](const InlayHint& a, const InlayHint& b) {
    return a.position.line != b.position.line ? a.position.line < b.position.line
                                              : a.position.character < b.position.character;
  });
  return hints;
}

// The kinds are tried in a fixed order and the first with a place at the offset answers. Plain
// words come last, because a larger item such as ":POS(1)" can cover a word of its own.
std::optional<Hover> hover(const Document& doc, std::size_t offset) {
  if (const NameUse* use = item_at(doc.index.names, offset)) {
    const Range range = range_in(doc, use->place);
    const std::string word(name_word(doc, *use));
    if (use->form == NameForm::bracket) {
      const std::string digits(
          text_of(doc, 0).substr(use->word_begin, use->word_end - use->word_begin));
      return Hover{format_text("`$[%s]$`: checksum 0x%08x, with no name", digits.c_str(), use->checksum), range};
    }
    if (use->form == NameForm::quoted) {
      std::string text =
          format_text("`$\"%s\"$`: checksum 0x%08x, with no table line", word.c_str(), use->checksum);
      if (const DictionaryEntry* entry = listed(doc, use->checksum)) {
        // Finding the checksum in the names file is not enough: the entry is mentioned only if its
        // name is the same as the written one after folding.
        if (fold_name(entry->name) == fold_name(word))
          text += format_text("\n\nin the names of '%s'", doc.names_file->path.c_str());
      }
      return Hover{text, range};
    }
    std::string text = "`" + word + "`\n\n";
    // Two checksums are shown: the one of the declaration the document sees, and below it the one
    // path_checksum works out from the spelling.
    if (const VisibleName* name = find_name(doc, word)) {
      text += format_text("- table: 0x%08x, declared at %s\n", name->checksum, name->where.c_str());
      text += "- origin: " + name->origin + "\n";
    } else {
      text += "- not declared\n";
    }
    text += format_text("- game: 0x%08x\n", path_checksum(word));
    return Hover{text, range};
  }
  if (const IntegerUse* v = item_at(doc.index.integers, offset)) {
    // The same 32 bits read as unsigned: -1 shows as 0xffffffff, unsigned 4294967295.
    const auto u = static_cast<std::uint32_t>(v->value);
    std::string text = format_text("integer %d (0x%08x)", v->value, u);
    if (v->value < 0) text += format_text(", unsigned %u", u);
    return Hover{text, range_in(doc, v->place)};
  }
  // Nine significant digits are enough to tell any two 32-bit floats apart; 0.1 shows as
  // 0.100000001.
  if (const FloatUse* v = item_at(doc.index.floats, offset))
    return Hover{format_text("float %.9g (bits %s)", static_cast<double>(v->value), bits_text(v->value).c_str()),
                 range_in(doc, v->place)};
  if (const VectorUse* v = item_at(doc.index.vectors, offset)) {
    std::string text = format_text("%dD vector\n", v->count);
    // The axis letter is picked from "xyz" by index, so count must not exceed 3.
    for (int k = 0; k < v->count; ++k)
      text += format_text("- %c: %.9g (bits %s)\n", "xyz"[k], static_cast<double>(v->values[k]),
                          bits_text(v->values[k]).c_str());
    return Hover{text, range_in(doc, v->place)};
  }
  if (const StringUse* v = item_at(doc.index.strings, offset))
    return Hover{format_text("string of %zu characters: %zu bytes with its closing zero", v->size, v->size + 1),
                 range_in(doc, v->place)};
  if (const Declaration* d = item_at(doc.index.declarations, offset)) {
    std::string text = format_text("`#addx` %s: checksum 0x%08x", d->name.c_str(), d->checksum);
    if (const VisibleName* name = find_name(doc, d->name)) text += "\n\n- origin: " + name->origin;
    if (!d->note.empty()) text += "\n- note: " + d->note;
    return Hover{text, range_in(doc, d->place)};
  }
  if (const IncludeUse* i = item_at(doc.index.includes, offset)) {
    const std::string text = i->path.empty() ? format_text("`%%include \"%s\"`: not found", i->name.c_str())
                                             : format_text("`%%include \"%s\"`: read from '%s'", i->name.c_str(),
                                                           i->path.c_str());
    return Hover{text, range_in(doc, i->place)};
  }
  if (const JumpUse* j = item_at(doc.index.jumps, offset)) {
    std::string text;
    if (j->kind == JumpUse::Kind::target) {
      int count = 0;
      // Each comparison adds 0 or 1. Other targets with the same number are not counted, only the
      // jumps to it.
      for (const JumpUse& other : doc.index.jumps) count += other.kind != JumpUse::Kind::target && other.id == j->id;
      text = format_text(":POS(%d): the target of %d jump%s", j->id, count, count == 1 ? "" : "s");
    } else if (const JumpUse* target = target_of(doc, j->id)) {
      const std::string in =
          target->place.text == 0 ? std::string() : "'" + doc.index.texts[target->place.text].name + "' ";
      text = format_text("jumps to :POS(%d) on %sline %lld", j->id, in.c_str(),
                         static_cast<long long>(target->place.line));
    } else {
      text = format_text("no :POS(%d) in this text", j->id);
    }
    return Hover{text, range_in(doc, j->place)};
  }
  if (const WordUse* w = item_at(doc.index.words, offset)) {
    // Comments and operators are in the word list too, but have no hover.
    if (w->kind() != WordUse::Kind::keyword) return std::nullopt;
    const std::string word(text_of(doc, 0).substr(w->begin, w->end - w->begin));
    const char* meaning = keyword_meaning(word);
    return Hover{"`" + word + "`" + (meaning ? std::string(": ") + meaning : std::string(": keyword")),
                 range_in(doc, w->place())};
  }
  return std::nullopt;
}

std::optional<Location> definition(const Document& doc, std::size_t offset) {
  if (const NameUse* use = item_at(doc.index.names, offset)) {
    // The bracket and quoted forms have no declaration to go to.
    if (use->form != NameForm::word) return std::nullopt;
    if (const VisibleName* name = find_name(doc, name_word(doc, *use))) return Location{name->uri, name->range};
    return std::nullopt;
  }
  if (const JumpUse* j = item_at(doc.index.jumps, offset)) {
    if (const JumpUse* target = target_of(doc, j->id))
      return Location{uri_of(doc, target->place.text), range_in(doc, target->place)};
  }
  if (const IncludeUse* i = item_at(doc.index.includes, offset)) {
    // An include that was not read has no text number. For one that was, the empty range leads to
    // the start of its file.
    if (i->text != no_index) return Location{uri_of(doc, i->text), Range{}};
  }
  return std::nullopt;
}

// The text before the cursor picks one of four lists: names file entries inside '$"', value forms
// after "%", visible names after "$", and otherwise keywords.
std::vector<CompletionItem> completion(const Document& doc, std::size_t offset) {
  std::vector<CompletionItem> items;
  offset = std::min(offset, doc.text.size());
  // Has to come before the word scan: in '$"the re' the last word follows a blank and would be
  // taken for a keyword being typed.
  if (const auto start = quoted_name_start(doc.text, offset)) return dictionary_completion(doc, *start, offset);
  std::size_t k = offset;
  while (k > 0 && is_word_char(doc.text[k - 1])) --k;
  // Kept apart because k moves on over blanks to look for a "$", while the keyword branch still
  // needs the start of the typed word.
  const std::size_t word = k;
  if (k > 0 && doc.text[k - 1] == '%') {
    for (const ValueForm& form : value_forms)
      items.push_back(CompletionItem{std::string(form.text.substr(1)), std::string(form.text) + " " + form.detail, {},
                                     form.snippet, CompletionItem::Kind::form});
    return items;
  }
  while (k > 0 && (doc.text[k - 1] == ' ' || doc.text[k - 1] == '\t')) --k;
  if (k == 0 || doc.text[k - 1] != '$') {
    // A word of its own (after a blank or at a line's start, not in a quote
    // or after a ":"): the keywords that begin with what is typed.
    if (word == offset) return items;
    if (word > 0 && doc.text[word - 1] != ' ' && doc.text[word - 1] != '\t' && doc.text[word - 1] != '\n') return items;
    const std::string_view typed = std::string_view(doc.text).substr(word, offset - word);
    for (const std::string_view w : keyword_words()) {
      // Both sides are folded before the prefix test, so the case of what is typed need not match.
      if (fold_name(w).rfind(fold_name(typed), 0) != 0) continue;
      const char* meaning = keyword_meaning(w);
      items.push_back(CompletionItem{std::string(w), "keyword", meaning ? meaning : "", {}, CompletionItem::Kind::keyword});
    }
    return items;
  }
  // The name's closing "$" comes with it, unless it stands there already.
  std::size_t after = offset;
  while (after < doc.text.size() && is_word_char(doc.text[after])) ++after;
  // The rest of the word after the cursor is passed first: with the cursor after "na" in "$name$",
  // the "$" behind "me" is found and none is added.
  const bool closed = doc.text.compare(after, 1, "$") == 0;
  std::set<std::string> listed;
  for (const VisibleName& n : doc.names) {
    // A name declared more than once is offered once, with the place of its first declaration.
    // What is typed does not narrow the list here.
    if (!listed.insert(n.name).second) continue;
    items.push_back(CompletionItem{n.name, format_text("0x%08x", n.checksum), "declared at " + n.where,
                                   closed ? std::string() : n.name + "$"});
  }
  return items;
}

std::vector<Symbol> document_symbols(const Document& doc) {
  std::vector<Symbol> list;
  const std::vector<FunctionDef>& functions = doc.index.functions;
  for (std::size_t k = 0; k < functions.size(); ++k) {
    const FunctionDef& f = functions[k];
    // A function from an included text belongs to that text's symbols.
    if (f.keyword.text != 0) continue;
    // One without its endfunction runs to the next function of the text, or to its end.
    std::size_t end = doc.text.size();
    if (f.closed) {
      end = f.end.end;
    } else {
      for (std::size_t n = k + 1; n < functions.size(); ++n) {
        // Functions of included texts can lie between two of this one in the list, and their
        // offsets mean nothing here.
        if (functions[n].keyword.text != 0) continue;
        end = functions[n].keyword.begin;
        break;
      }
    }
    const Range whole = range_of(doc.text, doc.lines, f.keyword.begin, end);
    const bool named = !f.name.empty();
    // A function with no name has no name place either, so its whole range serves as the
    // selection.
    list.push_back(Symbol{named ? f.name : "(function)", whole, named ? range_in(doc, f.name_place) : whole});
  }
  for (const Declaration& d : doc.index.declarations) {
    if (d.place.text != 0) continue;
    const Range place = range_in(doc, d.place);
    list.push_back(Symbol{d.name, place, place, Symbol::Kind::name});
  }
  return list;
}

std::vector<WorkspaceSymbol> workspace_symbols(const Document& doc) {
  std::vector<WorkspaceSymbol> list;
  // document_symbols returns a fresh list that lives as long as the loop, so the names can be
  // moved out of it.
  for (Symbol& s : document_symbols(doc))
    list.push_back(WorkspaceSymbol{std::move(s.name), s.kind, Location{doc.uri, s.selection}});
  return list;
}

// Fills in just the parts of a Document that the symbol functions read; findings and visible names
// stay empty.
std::vector<WorkspaceSymbol> file_symbols(const std::string& path, std::string text, bool thug1_mode) {
  Document doc;
  doc.uri = path_to_uri(path);
  doc.path = path;
  doc.text = std::move(text);
  // The order matters: the encoding is found from the text, and the line index needs both.
  doc.encoding = encoding_of(doc.text);
  doc.lines = index_lines(doc.text, doc.encoding);
  CompileRequest request;
  request.text = doc.text;
  request.name = path;
  request.path = path;
  request.thug1_mode = thug1_mode;
  // Only the file's own symbols are wanted: its includes are not read.
  request.read_include = [](const std::string&, const std::string&) { return SourceFile{}; };
  // The compile writes straight into the document's index, which workspace_symbols reads
  // afterwards.
  request.index = &doc.index;
  try {
    Console con;
    compile_source(request, con);
  } catch (const std::bad_alloc&) {
    // Running out of memory costs only this file's symbols: a half-filled index is dropped and the
    // caller gets an empty list.
    return {};
  }
  return workspace_symbols(doc);
}

std::vector<Action> code_actions(const Document& doc, const Range& range) {
  std::vector<Action> list;
  // Titles of the declaration fixes offered so far, by which the two loops avoid offering the same
  // one twice.
  std::set<std::string> declared;
  for (const Finding& f : doc.findings) {
    if (!overlaps(f.range, range)) continue;
    // The action points into doc.findings, so it must not be used after the findings are replaced
    // or the document is gone.
    for (const Fix& fix : f.fixes) list.push_back(Action{fix, &f});
    // Relies on the first fix of an "unknown-name" finding being the declaration, with the same
    // title declare_fix gives it.
    if (f.code == "unknown-name" && !f.fixes.empty()) declared.insert(f.fixes.front().title);
  }
  // Covers names in the range that no finding answers, such as those in code the compile did not
  // reach.
  for (const NameUse& use : doc.index.names) {
    if (use.place.text != 0 || use.form != NameForm::word || find_name(doc, name_word(doc, use)) != nullptr) continue;
    if (!overlaps(range_in(doc, use.place), range)) continue;
    Fix fix = declare_fix(doc, std::string(name_word(doc, use)));
    // insert copies the title before the fix is moved away. A name used three times in the range
    // still gives a single action.
    if (declared.insert(fix.title).second) list.push_back(Action{std::move(fix), nullptr});
  }
  return list;
}

}  // namespace qb::lsp
