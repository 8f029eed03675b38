// The compile command: load the script, compile it, append the name entries
// and the end token, resolve the label references, write the QB file. A
// compile that stops early leaves its stream in "temp.dump" to look at.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "compiler/compiler.hpp"
#include "compiler/internal.hpp"
#include "qb/tokens.hpp"

namespace qb {

namespace compiler {

void resolve_offsets(CompileState& st) {
  Bytes& out = st.output_bytes;
  while (!st.offset_references.empty()) {
    const QB_OFFSET r = st.offset_references.back();
    const auto found = st.first_target.find(r.id);
    if (found == st.first_target.end()) {
      // The failure belongs to the reference's line, not to the end of the text.
      st.current_text = r.text;
      st.line_number = r.line;
      if (st.index != nullptr) mark_reference(st, st.offset_references.size() - 1);
      fail(st.con, 1, "Offset pointint to non-existing offset %i\n", r.id);
    }
    const QB_OFFSET& t = st.offset_targets[found->second];
    // Counted from the byte after the field (blocks.cpp sets the two
    // conventions side by side). A target behind the reference gives a
    // negative distance, stored as its two's complement on purpose: the
    // reader adds it modulo 2^32, so a backward jump wraps round to its target.
    if (r.size == 2) {
      store_u16(out.data() + r.pos, static_cast<std::uint16_t>(t.pos - (r.pos + 2)));
    } else if (r.size == 4) {
      store_u32(out.data() + r.pos, static_cast<std::uint32_t>(t.pos - (r.pos + 4)));
    } else {
      fail(st.con, 99, "INTERNAL: data_offset(%i) has size %i\n", r.id, r.size);
    }
    st.offset_references.pop_back();
  }
}

namespace {

// Runs `step` to its end with an index: each error it stops at is noted, then
// `recover` moves past it and the step runs on from there.
template <typename Step, typename Recover>
void going_on(CompileState& st, Step step, Recover recover) {
  for (;;) {
    try {
      step(st);
      return;
    } catch (FatalError& e) {
      index_error(st, e);
    }
    recover(st);
  }
}

// A reference without a target is the last one left: it is dropped.
void drop_reference(CompileState& st) {
  st.offset_references.pop_back();
}

}  // namespace

void compile_main_text(CompileState& st, const std::uint8_t* text, std::size_t size) {
  st.source_text = text;
  st.source_size = size;
  st.read_pos = text_start(text, size);
  st.line_number = 1;
  if (st.index != nullptr) index_text(st, no_index);
  skip_whitespace(st);  // blank lines before the first item count as lines
  // The stream is usually shorter than its text; reserving that much spares the
  // copies of repeated growth and costs nothing for pages never touched.
  st.output_bytes.reserve(size + 1);
  if (st.index == nullptr)
    compile_statements(st);
  else
    going_on(st, compile_statements, skip_to_next_statement);
  for (const QB_NAME& name : st.name_table) {
    st.output_bytes.push_back(tok_name_entry);
    append_u32(st.output_bytes, name.checksum);
    st.output_bytes.insert(st.output_bytes.end(), name.text.begin(), name.text.end());
    st.output_bytes.push_back(0);
  }
  st.output_bytes.push_back(tok_end_of_file);
  if (st.index == nullptr)
    resolve_offsets(st);
  else
    going_on(st, resolve_offsets, drop_reference);
}

const SourceReader& file_source_reader() {
  static const SourceReader reader = read_source_file;
  return reader;
}

std::vector<SourcePlace> stop_places(const CompileState& st) {
  std::vector<SourcePlace> places;
  if (st.texts.empty()) return places;
  std::size_t k = st.current_text;
  long long line = st.line_number;
  for (;;) {
    places.push_back(SourcePlace{st.texts[k].name, line, st.texts[k].path});
    if (k == 0) break;
    line = st.texts[k].include_line;
    k = st.texts[k].parent;
  }
  std::reverse(places.begin(), places.end());
  return places;
}

namespace {

// Compiles the `size` bytes at `text` (a zero byte follows them) into `result`.
void run_compile(CompileState& st, const std::uint8_t* text, std::size_t size, CompileOutput& result) {
  try {
    compile_main_text(st, text, size);
    result.status = 0;
    // With an index the compile went on: its first error is the one it stops at without.
    if (st.index != nullptr && !st.index->errors.empty()) {
      const CompileError& first = st.index->errors.front();
      result.status = first.status;
      result.message = first.message;
      result.stop = first.stop;
    }
  } catch (FatalError& e) {
    result.status = e.status;
    result.message = std::move(e.message);
    result.stop = stop_places(st);
  } catch (const std::bad_alloc&) {
    result.status = 2;
  }
  result.bytes = std::move(st.output_bytes);
  result.text_refused = st.text_refused;
  for (std::size_t k = 1; k < st.texts.size(); ++k) result.included.push_back(st.texts[k].path);
}

bool write_output(Console& con, const std::string& name, const Bytes& data) {
  if (write_file_atomic(name, data)) return true;
  con.print("Couldn't create file '%s'!\n", name.c_str());
  return false;
}

// Whether `name` could be a path relative to some folder.
bool is_relative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  return !(name.size() >= 2 && name[1] == ':');
}

// The folder part of `path`, its last separator included ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t k = path.size();
  while (k > 0 && !is_path_separator(path[k - 1])) --k;
  return path.substr(0, k);
}

}  // namespace

}  // namespace compiler

std::string source_identity(const std::string& path) {
  FileId id{};
  if (!file_identity(path, id)) return {};
  return std::to_string(id.volume) + ':' + std::to_string(id.index);
}

std::vector<std::string> include_candidates(const std::string& name, const std::string& including_path,
                                            const std::string& base_folder) {
  std::vector<std::string> paths;
  const auto add = [&paths](std::string path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  };
  const bool relative = compiler::is_relative(name);
  add(relative ? join_path(base_folder, name) : name);
  const std::string folder = compiler::folder_of(including_path);
  if (relative) add(folder + name);
  // Either separator: a text written on one system may be compiled on the other.
  const std::size_t last = name.find_last_of("/\\");
  if (last != std::string::npos && last + 1 < name.size()) add(folder + name.substr(last + 1));
  return paths;
}

namespace {

SourceFile read_source_from(const std::string& name, const std::string& including_path, const std::string& base,
                            const FileAccess& files) {
  SourceFile source;
  source.path = name;
  for (std::string& path : include_candidates(name, including_path, base)) {
    const FileKind kind = files.kind(path);
    source.tried.push_back(path);
    if (kind == FileKind::missing) continue;
    source.path = std::move(path);
    if (kind != FileKind::regular) {
      source.status = SourceFile::Status::not_a_file;
      return source;
    }
    switch (files.read(source.path, source.text)) {
      case ReadStatus::ok:
        source.status = SourceFile::Status::ok;
        source.tried.clear();
        source.identity = files.identity(source.path);
        return source;
      case ReadStatus::cannot_open:
        source.status = SourceFile::Status::cannot_open;
        return source;
      case ReadStatus::no_memory:
        source.status = SourceFile::Status::no_memory;
        return source;
    }
  }
  return source;
}

}  // namespace

FileAccess disk_files() {
  return FileAccess{file_kind, read_whole_file, source_identity};
}

SourceFile read_source_file(const std::string& name, const std::string& including_path) {
  return read_source_from(name, including_path, {}, disk_files());
}

SourceReader source_reader_in(std::string folder, FileAccess files) {
  return [folder = std::move(folder), files = std::move(files)](const std::string& name,
                                                                const std::string& including_path) {
    return read_source_from(name, including_path, folder, files);
  };
}

CompileOutput compile_source(const CompileRequest& request, Console& con) {
  compiler::CompileState st(con, request.thug1_mode, request.read_include);
  st.index = request.index;
  CompileOutput result;
  Bytes buffer;
  // A text followed by its zero byte is read where it stands, unless it may be
  // UTF-16, which is read in a copy turned into 8 bits.
  const auto* in_place = reinterpret_cast<const std::uint8_t*>(request.text.data());
  if (request.text_buffer != nullptr || !request.text_ends_in_zero ||
      may_be_utf16(ByteView(in_place, request.text.size())))
    in_place = nullptr;
  try {
    if (in_place != nullptr) {
      // Read as it stands: nothing to convert, nothing to copy.
    } else if (request.text_buffer != nullptr) {
      buffer = std::move(*request.text_buffer);
    } else {
      buffer.reserve(request.text.size() + 1);
      buffer.assign(request.text.begin(), request.text.end());
    }
    if (auto problem = in_place != nullptr ? std::nullopt : compiler::text_encoding_problem(request.name, buffer)) {
      con.write(*problem);
      result.status = 1;
      result.message = std::move(*problem);
      result.stop.push_back(SourcePlace{request.name, 1, request.path});
      result.text_refused = true;
      if (request.index != nullptr) {
        CompileError error;
        error.status = 1;
        error.message = result.message;
        error.stop = result.stop;
        request.index->errors.push_back(std::move(error));
      }
      return result;
    }
    if (in_place == nullptr) buffer.push_back(0);
    st.texts.push_back(compiler::SourceTextInfo{request.name, request.path, 0, 0});
    if (!request.path.empty()) {
      const std::string identity = source_identity(request.path);
      if (!identity.empty()) st.open_files.insert(identity);
    }
  } catch (const std::bad_alloc&) {
    result.status = 2;
    result.text_refused = true;  // nothing was compiled
    return result;
  }
  if (in_place != nullptr)
    compiler::run_compile(st, in_place, request.text.size(), result);
  else
    compiler::run_compile(st, buffer.data(), buffer.size() - 1, result);
  // The line starts found for the places are those of the request's own text
  // only when it was read where it stands.
  if (request.index != nullptr && in_place != nullptr && !st.line_starts.empty())
    request.index->line_starts = std::move(st.line_starts.front());
  return result;
}

CompileOutput compile_text(std::string_view text, bool thug1_mode, Console& con) {
  CompileRequest request;
  request.text = text;
  request.thug1_mode = thug1_mode;
  return compile_source(request, con);
}

namespace {

// The text's folder, for a compile run from it; none: the working folder, as
// -c FILE has always run.
struct OwnFolder {
  std::string folder;
  std::vector<std::string>* included = nullptr;
  CompileError* failure = nullptr;
};

int compile_to_file(const std::string& file_name, bool thug1_mode, Console& con, const std::string& output_name,
                    const OwnFolder* own) {
  CompileOutput result;
  try {
    Bytes text = load_input(con, file_name);
    CompileRequest request;
    request.text_buffer = &text;
    request.name = file_name;
    request.path = file_name;
    request.thug1_mode = thug1_mode;
    if (own != nullptr) request.read_include = source_reader_in(own->folder);
    result = compile_source(request, con);
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (own != nullptr && own->included != nullptr) *own->included = std::move(result.included);
  if (own != nullptr && own->failure != nullptr && result.status != 0) {
    own->failure->status = result.status;
    own->failure->message = result.message;
    own->failure->stop = result.stop;
  }
  int status = result.status;

  // From here on the script is loaded: any way out but a written QB file leaves
  // temp.dump, except a text that could not be read at all. From its own folder
  // a QB file that could not be written leaves none: the compile itself was good.
  const std::string qb_name = output_name.empty() ? file_name + ".qb" : output_name;
  const bool compiled = status == 0;
  if (status == 0 && !compiler::write_output(con, qb_name, result.bytes)) status = 2;
  const bool dump = own == nullptr ? status != 0 : !compiled;
  const std::string dump_name = own == nullptr ? "temp.dump" : join_path(own->folder, "temp.dump");
  if (dump && !result.text_refused && !compiler::write_output(con, dump_name, result.bytes)) status = 2;
  return status;
}

}  // namespace

int compile_file(const std::string& file_name, bool thug1_mode, Console& con, const std::string& output_name) {
  return compile_to_file(file_name, thug1_mode, con, output_name, nullptr);
}

int compile_in_folder(const std::string& file_name, const std::string& folder, bool thug1_mode, Console& con,
                      const std::string& output_name, std::vector<std::string>* included, CompileError* failure) {
  const OwnFolder own{folder, included, failure};
  return compile_to_file(file_name, thug1_mode, con, output_name, &own);
}

}  // namespace qb
