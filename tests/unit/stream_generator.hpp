// Random well-formed QB token streams, each with a script text written in a
// hand-made style (other spacing and spellings than the decompiler's) that
// compiles to the same bytes. The streams keep to what decompiled text can
// express again: jumps forwards and backwards to token starts only, name
// texts that are words, floats that print exactly with six decimals, switches
// that open with "case", no jump to a clause that follows "endcase". Some
// names have no table entry: the text writes them in the bracket form or by
// their text ($"text"$), and a name list for the decompiler names some of them
// (respelled, beside names of the table and two names that share a checksum).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "qb/checksum.hpp"

namespace qbtest {

struct GeneratedStream {
  qb::Bytes bytes;    // statements, name entries and end token, as the compiler writes them
  std::string text;   // script text that compiles to `bytes`
  std::string names;  // a name list (one name a line) for the decompiler
};

class StreamGenerator {
 public:
  StreamGenerator(std::uint64_t seed, bool thug1) : rng_(seed), thug1_(thug1) {}
  // Takes every choice from `bytes` instead (zeros once they run out), so
  // that a fuzzer steers the stream's shape.
  StreamGenerator(const std::uint8_t* bytes, std::size_t size, bool thug1)
      : thug1_(thug1), bytes_(bytes), bytes_left_(size), from_bytes_(true) {}

  GeneratedStream generate() {
    make_names();
    items(0, below(24));
    if (!pending_.empty()) {
      // Jumps still waiting for a target land on one last end-of-line.
      token_start(true, true);
      out_.push_back(0x01);
      write(":i");
    }
    if (chance(3)) write(":end ??? endif junk after the end is never read");
    for (const auto& [checksum, name] : names_) {
      out_.push_back(0x2B);
      qb::append_u32(out_, checksum);
      out_.insert(out_.end(), name.begin(), name.end());
      out_.push_back(0);
    }
    out_.push_back(0x00);
    return {out_, text_, names_list_};
  }

 private:
  struct Pending {
    std::size_t field;
    int label;
  };
  // A label already placed: later jumps may lead back to it.
  struct Placed {
    std::size_t pos;
    int label;
  };

  // The next `count` given bytes, little-endian.
  std::uint32_t take(int count) {
    std::uint32_t v = 0;
    for (int k = 0; k < count && bytes_left_ > 0; ++k, --bytes_left_) v |= std::uint32_t{*bytes_++} << (8 * k);
    return v;
  }
  std::uint32_t below(std::uint32_t n) {
    if (n == 0) return 0;
    if (from_bytes_) return take(n <= 256 ? 1 : 4) % n;
    return static_cast<std::uint32_t>(rng_() % n);
  }
  bool chance(std::uint32_t one_in) { return below(one_in) == 0; }
  std::uint32_t u32() { return from_bytes_ ? take(4) : static_cast<std::uint32_t>(rng_()); }

  static std::string format(const char* f, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
  }

  // Whitespace, and now and then a comment line where a statement may start.
  void space(bool comment_allowed = true) {
    static const char* const spaces[] = {" ", "\n", "\t", "\r\n", "  \n\t", " "};
    text_ += spaces[below(6)];
    if (comment_allowed && chance(25)) text_ += "#/ a comment: \"%$:{ endif\n";
  }
  void write(const std::string& item, bool comment_allowed = true) {
    text_ += item;
    space(comment_allowed);
  }

  void make_names() {
    const std::string first = "abcxyzABCXYZ_\\";
    const std::string more = first + "0123456789";
    const int count = 1 + static_cast<int>(below(6));
    for (int i = 0; i < count; ++i) {
      std::string name(1, first[below(static_cast<std::uint32_t>(first.size()))]);
      const std::uint32_t length = below(8);
      for (std::uint32_t k = 0; k < length; ++k) name += more[below(static_cast<std::uint32_t>(more.size()))];
      name += std::to_string(i);  // keeps the texts apart
      // Now and then two names share a checksum; the first one names it.
      const std::uint32_t checksum = !names_.empty() && chance(6) ? names_[below(names_.size())].first : u32();
      names_.emplace_back(checksum, name);
      text_ += format("#addx 0x%08x", checksum) + (chance(2) ? " \"" : "\"") + name + "\"";
      space();
    }
    // Checksums without an entry, referred to as "$[12345678]$" (the bytes in
    // file order).
    const std::uint32_t unnamed = below(3);
    for (std::uint32_t i = 0; i < unnamed; ++i) {
      const std::uint32_t checksum = u32();
      const char* digits = chance(2) ? "[%02x%02x%02x%02x]" : "[%02X%02X%02X%02X]";
      unnamed_.emplace_back(
          checksum, format(digits, checksum & 0xFF, (checksum >> 8) & 0xFF, (checksum >> 16) & 0xFF, checksum >> 24));
    }
    // Names by their text: any bytes but a quote and NUL, ASCII case and the
    // slash's direction not counting.
    const std::string chars = "abcXYZ_ /\\.-09\xE9";
    const std::uint32_t quoted = below(3);
    for (std::uint32_t i = 0; i < quoted; ++i) {
      std::string text;
      const std::uint32_t length = 1 + below(8);
      for (std::uint32_t k = 0; k < length; ++k) text += chars[below(static_cast<std::uint32_t>(chars.size()))];
      text += std::to_string(i);
      unnamed_.emplace_back(qb::path_checksum(text), "\"" + text + "\"");
      if (chance(2)) names_list_ += (chance(2) ? respelled(text) : text) + "\n";
    }
    // Two names with one checksum: the decompiler lists both and prints the bracket form.
    if (chance(4)) {
      unnamed_.emplace_back(qb::path_checksum("n2683599"), "\"n2683599\"");
      names_list_ += "# two names, one checksum\nn2683599\nN10000060\n";
    }
    // The table's own names win over the list's.
    if (chance(3)) names_list_ += names_[below(static_cast<std::uint32_t>(names_.size()))].second + "\n";
  }

  static std::string respelled(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 0x20);
      else if (c == '\\')
        c = '/';
    }
    return text;
  }

  // Called where a token begins: jumps waiting for a target may land here,
  // and a label for jumps still to come may stand here.
  void token_start(bool target_allowed, bool all = false) {
    if (!target_allowed) return;
    if (!all && chance(8)) {
      placed_.push_back({out_.size(), next_label_});
      write(format(":POS(%d)", next_label_++));
    }
    if (pending_.empty() || (!all && !chance(3))) return;
    std::size_t keep = all ? 0 : below(static_cast<std::uint32_t>(pending_.size()));
    while (pending_.size() > keep) {
      const Pending p = pending_.back();
      pending_.pop_back();
      qb::store_u32(out_.data() + p.field, static_cast<std::uint32_t>(out_.size() - (p.field + 4)));
      placed_.push_back({out_.size(), p.label});
      write(format(":POS(%d)", p.label));
    }
  }

  // Appends a 32-bit jump field and returns the label it refers to: one
  // placed already (a jump backwards, perhaps to its own token), or a new one
  // that a later token start takes.
  int add_jump_field() {
    const std::size_t field = out_.size();
    if (!placed_.empty() && chance(3)) {
      const Placed& back = placed_[below(static_cast<std::uint32_t>(placed_.size()))];
      qb::append_u32(out_, static_cast<std::uint32_t>(back.pos - (field + 4)));
      return back.label;
    }
    const int label = next_label_++;
    pending_.push_back({field, label});
    qb::append_u32(out_, 0);
    return label;
  }

  float random_float() {
    // n / 2^k with k <= 6 prints exactly with six decimals.
    const auto n = static_cast<std::int32_t>(below(1u << 25)) - (1 << 24);
    return static_cast<float>(n) / static_cast<float>(1u << below(7));
  }
  std::string float_text(float v) { return chance(2) ? format("%f", v) : format("%.9f", v); }
  void append_float(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    qb::append_u32(out_, bits);
  }

  std::string random_string() {
    std::string s;
    const std::uint32_t length = below(12);
    for (std::uint32_t i = 0; i < length; ++i) {
      char c;
      do c = static_cast<char>(1 + below(255));
      while (c == '"');
      s += c;
    }
    return s;
  }

  void items(int depth, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) item(depth);
  }

  void item(int depth) {
    static const std::pair<std::uint8_t, const char*> plain[] = {
        {0x01, ":i"},          {0x03, ":s{"},    {0x04, ":s}"},     {0x05, ":a{"},      {0x06, ":a}"},
        {0x07, "="},           {0x08, "->"},     {0x09, ";"},       {0x0A, "-"},        {0x0B, "+"},
        {0x0C, "/"},           {0x0D, "*"},      {0x0E, "("},       {0x0F, ")"},        {0x12, "<"},
        {0x14, ">"},           {0x20, "while"},  {0x21, "loop_to"}, {0x22, "continue"}, {0x23, "function"},
        {0x24, "endfunction"}, {0x29, "return"}, {0x2C, "isNull"},  {0x2D, "%GLOBAL%"}, {0x32, "OR"},
        {0x33, "AND"},         {0x39, "NOT"},    {0x42, "."},
    };
    static const std::pair<std::uint8_t, const char*> thug1_switch[] = {
        {0x3C, "switch"}, {0x3E, "case"}, {0x3F, "default"}, {0x3D, "end_switch"}};
    const std::uint32_t kind = below(depth < 3 ? 20 : 16);
    switch (kind) {
      case 0:
      case 1:
      case 2: {
        const auto& [token, text] = plain[below(sizeof plain / sizeof plain[0])];
        token_start(true);
        out_.push_back(token);
        write(text);
        break;
      }
      case 3:
      case 4: {
        token_start(true);
        const std::uint32_t pick = below(static_cast<std::uint32_t>(names_.size() + unnamed_.size()));
        const auto& [checksum, name] = pick < names_.size() ? names_[pick] : unnamed_[pick - names_.size()];
        out_.push_back(0x16);
        qb::append_u32(out_, checksum);
        if (chance(4)) text_ += "call ";
        write(chance(3) ? "$ " + name + " $" : "$" + name + "$");
        if (chance(6)) write("arguments");
        break;
      }
      case 5: {
        token_start(true);
        const std::uint32_t v = u32();
        out_.push_back(0x17);
        qb::append_u32(out_, v);
        const std::uint32_t style = below(3);
        if (style == 0) write(format("%%i(%u,%08x)", v, v));
        if (style == 1) write(format("%%i(,%X)", v));
        if (style == 2) write(format("%%i( %d , anything )", static_cast<std::int32_t>(v)));
        break;
      }
      case 6: {
        token_start(true);
        const float v = random_float();
        out_.push_back(0x1A);
        append_float(v);
        write("%f(" + float_text(v) + ")");
        break;
      }
      case 7: {
        token_start(true);
        const int count = chance(2) ? 2 : 3;
        out_.push_back(count == 2 ? 0x1F : 0x1E);
        std::string t = count == 2 ? "%vec2(" : "%vec3( ";
        for (int i = 0; i < count; ++i) {
          const float v = random_float();
          append_float(v);
          t += (i > 0 ? ", " : "") + float_text(v);
        }
        write(t + ")");
        break;
      }
      case 8: {
        token_start(true);
        const bool local = chance(2);
        const std::string s = random_string();
        out_.push_back(local ? 0x1C : 0x1B);
        qb::append_u32(out_, static_cast<std::uint32_t>(s.size() + 1));
        out_.insert(out_.end(), s.begin(), s.end());
        out_.push_back(0);
        write((local ? "%sc(" : "%s(") + std::to_string(below(99)) + ",\"" + s + "\")");
        break;
      }
      case 9: {
        token_start(true);
        const std::uint32_t v = u32();
        out_.push_back(0x02);
        qb::append_u32(out_, v);
        write(format(":u(02:%x)", v));
        break;
      }
      case 10: {
        token_start(true);
        out_.push_back(0x2E);
        write(format(":BREAKTO(%d)", add_jump_field()));
        break;
      }
      case 11: {
        token_start(true);
        static const std::uint8_t opcodes[] = {0x2F, 0x37, 0x40, 0x41};
        const std::uint8_t opcode = opcodes[below(4)];
        const std::uint32_t n = below(4);
        out_.push_back(opcode);
        qb::append_u32(out_, n);
        std::string t = format("select(%02x,%u,", static_cast<unsigned>(opcode), n);
        for (std::uint32_t i = 0; i < 2 * n; ++i) {
          const auto b = static_cast<std::uint8_t>(below(256));
          out_.push_back(b);
          t += format(chance(2) ? " %02x" : " %X", static_cast<unsigned>(b));
        }
        write(t + ")");
        for (std::uint32_t i = 0; i < n; ++i) write(format(":OFFSET(%d)", add_jump_field()));
        break;
      }
      case 12:
      case 13:
        if (thug1_) {
          const auto& [token, text] = thug1_switch[below(4)];
          token_start(true);
          out_.push_back(token);
          write(text);
        } else {
          token_start(true);
          out_.push_back(0x01);
          write(":i");
        }
        break;
      case 14:
        text_ += chance(2) ? "call " : "arguments ";
        break;
      case 15:
        token_start(true);
        out_.push_back(0x01);
        write(":i");
        break;
      case 16:
      case 17:
        if_block(depth);
        break;
      case 18:
        do_if_block(depth);
        break;
      case 19:
        if (thug1_)
          do_if_block(depth);
        else
          switch_block(depth);
        break;
    }
  }

  std::size_t append_field16() {
    const std::size_t field = out_.size();
    qb::append_u16(out_, 0);
    return field;
  }
  void set_field16(std::size_t field, std::size_t target) {
    qb::store_u16(out_.data() + field, static_cast<std::uint16_t>(target - field));
  }

  void if_block(int depth) {
    token_start(true);
    out_.push_back(0x47);
    std::size_t field = append_field16();
    write("if");
    items(depth + 1, below(6));
    const std::uint32_t elses = below(3);
    for (std::uint32_t i = 0; i < elses; ++i) {
      // Each field leads to the first byte after the next else's field.
      token_start(true);
      out_.push_back(0x48);
      const std::size_t next = append_field16();
      set_field16(field, out_.size());
      field = next;
      write("else");
      items(depth + 1, below(6));
    }
    token_start(true);
    out_.push_back(0x28);
    set_field16(field, out_.size());  // the byte after the end-if token
    write("endif");
  }

  void do_if_block(int depth) {
    token_start(true);
    out_.push_back(0x25);
    write("doIf");
    items(depth + 1, below(6));
    const std::uint32_t elses = below(3);
    for (std::uint32_t i = 0; i < elses; ++i) {
      token_start(true);
      out_.push_back(0x26);
      write("doElse");
      items(depth + 1, below(6));
    }
    token_start(true);
    out_.push_back(0x28);
    write("endif");
  }

  void switch_block(int depth) {
    token_start(true);
    out_.push_back(0x3C);
    write("switch");
    items(depth + 1, below(4));
    const std::uint32_t clauses = 1 + below(3);
    std::vector<std::size_t> breaks;
    std::size_t skip = 0;
    bool after_endcase = false;
    bool open_skip = false;  // the previous clause runs on into this one
    for (std::uint32_t i = 0; i < clauses; ++i) {
      // A switch opens with case, and so does a clause after one without endcase.
      const bool is_default = after_endcase && chance(2);
      token_start(!after_endcase);
      if (open_skip) set_field16(skip, out_.size());
      out_.push_back(is_default ? 0x3F : 0x3E);
      out_.push_back(0x49);
      skip = append_field16();
      write(is_default ? "default" : "case");
      items(depth + 1, below(5));
      after_endcase = false;
      open_skip = false;
      if (i + 1 == clauses) break;
      if (chance(2)) {
        token_start(true);
        out_.push_back(0x49);
        breaks.push_back(append_field16());
        set_field16(skip, out_.size());  // the next clause's token
        write("endcase", false);         // the next clause must follow at once
        after_endcase = true;
      } else {
        open_skip = true;
      }
    }
    token_start(true);
    set_field16(skip, out_.size());  // the last clause's skip field: the end-switch token itself
    out_.push_back(0x3D);
    for (std::size_t b : breaks) set_field16(b, out_.size());
    write("end_switch");
  }

  std::mt19937_64 rng_;
  bool thug1_;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t bytes_left_ = 0;
  bool from_bytes_ = false;
  qb::Bytes out_;
  std::string text_;
  std::vector<std::pair<std::uint32_t, std::string>> names_;
  std::vector<std::pair<std::uint32_t, std::string>> unnamed_;  // checksum, bracket form or quoted text
  std::string names_list_;
  std::vector<Pending> pending_;
  std::vector<Placed> placed_;
  int next_label_ = 0;
};

}  // namespace qbtest
