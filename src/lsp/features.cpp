#include "lsp/features.hpp"

#include <algorithm>
#include <set>

#include "common/console.hpp"
#include "lsp/analysis.hpp"
#include "pre/checksum.hpp"

namespace qb::lsp {

namespace {

// Only the document's own places answer a position in it.
template <typename Item>
const Item* item_at(const std::vector<Item>& items, std::size_t offset) {
  for (const Item& item : items)
    if (item.place.text == 0 && offset >= item.place.begin && offset < item.place.end) return &item;
  return nullptr;
}

// The target a jump goes to: the first ":POS" of its number, as the compile resolves it.
const JumpUse* target_of(const Document& doc, std::int32_t id) {
  for (const JumpUse& j : doc.index.jumps)
    if (j.kind == JumpUse::Kind::target && j.id == id) return &j;
  return nullptr;
}

// Fixes are offered for the lines the editor asks about: a cursor anywhere on
// the line of a finding brings its fixes.
bool overlaps(const Range& a, const Range& b) {
  return a.start.line <= b.end.line && b.start.line <= a.end.line;
}

// The letters of a name, for finding the word the cursor is in.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\\';
}

const DictionaryEntry* listed(const Document& doc, std::uint32_t checksum) {
  return doc.names_file == nullptr ? nullptr : doc.names_file->names.find(checksum);
}

// Where the text between '$"' and the cursor begins, when the cursor stands in one.
std::optional<std::size_t> quoted_name_start(const std::string& text, std::size_t offset) {
  std::size_t k = offset;
  while (k > 0 && text[k - 1] != '"' && text[k - 1] != '$' && text[k - 1] != '\n') --k;
  if (k == 0 || text[k - 1] != '"') return std::nullopt;
  std::size_t d = k - 1;
  while (d > 0 && (text[d - 1] == ' ' || text[d - 1] == '\t')) --d;
  // A '$' right after a quote closes a name: '$"a"$ "' opens nothing.
  if (d == 0 || text[d - 1] != '$' || (d >= 2 && text[d - 2] == '"')) return std::nullopt;
  return k;
}

std::vector<CompletionItem> dictionary_completion(const Document& doc, std::size_t start, std::size_t offset) {
  std::vector<CompletionItem> items;
  if (doc.names_file == nullptr) return items;
  const std::string typed = fold_name(std::string_view(doc.text).substr(start, offset - start));
  const bool closed = doc.text.compare(offset, 1, "\"") == 0;
  for (const auto& [checksum, entry] : doc.names_file->names.entries()) {
    if (fold_name(entry.name).rfind(typed, 0) != 0) continue;
    items.push_back(CompletionItem{entry.name, format_text("0x%08x", checksum), "in " + doc.names_file->path,
                                   closed ? std::string() : entry.name + "\"$"});
  }
  std::sort(items.begin(), items.end(),
            [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  return items;
}

}  // namespace

std::optional<Hover> hover(const Document& doc, std::size_t offset) {
  if (const NameUse* use = item_at(doc.index.names, offset)) {
    const Range range = range_in(doc, use->place);
    const std::string word(name_word(doc, *use));
    if (use->form == NameForm::bracket) {
      const std::string digits(
          text_of(doc, 0).substr(use->word_place.begin, use->word_place.end - use->word_place.begin));
      return Hover{format_text("`$[%s]$`: checksum 0x%08x, with no name", digits.c_str(), use->checksum), range};
    }
    if (use->form == NameForm::quoted) {
      std::string text =
          format_text("`$\"%s\"$`: checksum 0x%08x, with no table line", word.c_str(), use->checksum);
      if (const DictionaryEntry* entry = listed(doc, use->checksum)) {
        if (fold_name(entry->name) == fold_name(word))
          text += format_text("\n\nin the names of '%s'", doc.names_file->path.c_str());
      }
      return Hover{text, range};
    }
    std::string text = "`" + word + "`\n\n";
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
    const auto u = static_cast<std::uint32_t>(v->value);
    std::string text = format_text("integer %d (0x%08x)", v->value, u);
    if (v->value < 0) text += format_text(", unsigned %u", u);
    return Hover{text, range_in(doc, v->place)};
  }
  if (const FloatUse* v = item_at(doc.index.floats, offset))
    return Hover{format_text("float %.9g", static_cast<double>(v->value)), range_in(doc, v->place)};
  if (const JumpUse* j = item_at(doc.index.jumps, offset)) {
    std::string text;
    if (j->kind == JumpUse::Kind::target) {
      int count = 0;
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
  return std::nullopt;
}

std::optional<Location> definition(const Document& doc, std::size_t offset) {
  if (const NameUse* use = item_at(doc.index.names, offset)) {
    if (use->form != NameForm::word) return std::nullopt;
    if (const VisibleName* name = find_name(doc, name_word(doc, *use))) return Location{name->uri, name->range};
    return std::nullopt;
  }
  if (const JumpUse* j = item_at(doc.index.jumps, offset)) {
    if (const JumpUse* target = target_of(doc, j->id))
      return Location{uri_of(doc, target->place.text), range_in(doc, target->place)};
  }
  return std::nullopt;
}

std::vector<CompletionItem> completion(const Document& doc, std::size_t offset) {
  std::vector<CompletionItem> items;
  offset = std::min(offset, doc.text.size());
  if (const auto start = quoted_name_start(doc.text, offset)) return dictionary_completion(doc, *start, offset);
  std::size_t k = offset;
  while (k > 0 && is_name_char(doc.text[k - 1])) --k;
  while (k > 0 && (doc.text[k - 1] == ' ' || doc.text[k - 1] == '\t')) --k;
  if (k == 0 || doc.text[k - 1] != '$') return items;
  std::set<std::string> listed;
  for (const VisibleName& n : doc.names) {
    if (!listed.insert(n.name).second) continue;
    items.push_back(CompletionItem{n.name, format_text("0x%08x", n.checksum), "declared at " + n.where, {}});
  }
  return items;
}

std::vector<Symbol> document_symbols(const Document& doc) {
  std::vector<Symbol> list;
  const std::vector<FunctionDef>& functions = doc.index.functions;
  for (std::size_t k = 0; k < functions.size(); ++k) {
    const FunctionDef& f = functions[k];
    if (f.keyword.text != 0) continue;
    // One without its endfunction runs to the next function of the text, or to its end.
    std::size_t end = doc.text.size();
    if (f.closed) {
      end = f.end.end;
    } else {
      for (std::size_t n = k + 1; n < functions.size(); ++n) {
        if (functions[n].keyword.text != 0) continue;
        end = functions[n].keyword.begin;
        break;
      }
    }
    const Range whole = range_of(doc.text, doc.lines, f.keyword.begin, end);
    const bool named = !f.name.empty();
    list.push_back(Symbol{named ? f.name : "(function)", whole, named ? range_in(doc, f.name_place) : whole});
  }
  return list;
}

std::vector<Action> code_actions(const Document& doc, const Range& range) {
  std::vector<Action> list;
  std::set<std::string> declared;
  for (const Finding& f : doc.findings) {
    if (!overlaps(f.range, range)) continue;
    for (const Fix& fix : f.fixes) list.push_back(Action{fix, &f});
    if (f.code == "unknown-name" && !f.fixes.empty()) declared.insert(f.fixes.front().title);
  }
  for (const NameUse& use : doc.index.names) {
    if (use.place.text != 0 || use.form != NameForm::word || find_name(doc, name_word(doc, use)) != nullptr) continue;
    if (!overlaps(range_in(doc, use.place), range)) continue;
    Fix fix = declare_fix(doc, std::string(name_word(doc, use)));
    if (declared.insert(fix.title).second) list.push_back(Action{std::move(fix), nullptr});
  }
  return list;
}

}  // namespace qb::lsp
