// The compile command: load the script, compile it, append the name entries
// and the end token, resolve the label references, write the QB file. A
// compile that stops early leaves its stream in "temp.dump" to look at.
#include <new>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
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
    if (found == st.first_target.end()) fail(st.con, 1, "Offset pointint to non-existing offset %i\n", r.id);
    const QB_OFFSET& t = st.offset_targets[found->second];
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

void compile_main_text(CompileState& st, const std::uint8_t* text, std::size_t size) {
  st.source_text = text;
  st.source_size = size;
  st.read_pos = text_start(text, size);
  st.line_number = 1;
  skip_whitespace(st);  // blank lines before the first item count as lines
  // The stream is usually shorter than its text; reserving that much spares the
  // copies of repeated growth and costs nothing for pages never touched.
  st.output_bytes.reserve(size + 1);
  compile_statements(st);
  for (const QB_NAME& name : st.name_table) {
    st.output_bytes.push_back(tok_name_entry);
    append_u32(st.output_bytes, name.checksum);
    st.output_bytes.insert(st.output_bytes.end(), name.text.begin(), name.text.end());
    st.output_bytes.push_back(0);
  }
  st.output_bytes.push_back(tok_end_of_file);
  resolve_offsets(st);
}

namespace {

// Compiles `text` (already holding its extra zero byte) and returns the status.
int run_compile(CompileState& st, const Bytes& text) {
  try {
    compile_main_text(st, text.data(), text.size() - 1);
    return 0;
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

bool write_output(Console& con, const std::string& name, const Bytes& data) {
  if (write_file_atomic(name, data)) return true;
  con.print("Couldn't create file '%s'!\n", name.c_str());
  return false;
}

}  // namespace

}  // namespace compiler

CompileOutput compile_text(std::string_view text, bool thug1_mode, Console& con) {
  compiler::CompileState st(con, thug1_mode);
  CompileOutput result;
  Bytes buffer;
  try {
    buffer.reserve(text.size() + 1);
    buffer.assign(text.begin(), text.end());
    buffer.push_back(0);
  } catch (const std::bad_alloc&) {
    result.status = 2;
    return result;
  }
  result.status = compiler::run_compile(st, buffer);
  result.bytes = std::move(st.output_bytes);
  return result;
}

int compile_file(const std::string& file_name, bool thug1_mode, Console& con) {
  Bytes text;
  if (const int status = load_input(con, file_name, text)) return status;
  if (!compiler::read_text_encoding(con, file_name, text)) return 1;  // no temp.dump: nothing was compiled
  try {
    text.push_back(0);  // keeps the float conversion inside the buffer
  } catch (const std::bad_alloc&) {
    return 2;
  }

  compiler::CompileState st(con, thug1_mode);
  FileId id{};
  if (file_identity(file_name, id)) st.open_files.insert(id);
  int status = compiler::run_compile(st, text);

  // From here on the script is loaded: any way out but a written QB file leaves
  // temp.dump, except an included text that could not be read at all.
  if (status == 0 && !compiler::write_output(con, file_name + ".qb", st.output_bytes)) status = 2;
  if (status != 0 && !st.text_refused && !compiler::write_output(con, "temp.dump", st.output_bytes)) status = 2;
  return status;
}

}  // namespace qb
