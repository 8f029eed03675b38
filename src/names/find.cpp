/*
 * Finds names for checksums by meeting in the middle. find_names folds the words, runs the targets
 * backwards over the last words and suffixes into two sorted tables, then walks forward from the
 * prefixes and looks up the register there. run_tasks shares that walk among threads, descend
 * recurses through it and add_meetings turns matches into hits. The threads read one Search
 * without a lock, so its words, runs and tables must be complete before run_tasks starts. At the
 * end the hits are sorted, spelled out, checked against the target and stripped of doubles.
 */
#include "names/find.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "names/lines.hpp"
#include "pre/checksum.hpp"

namespace qb {

namespace {

using detail::crc_table;

// The shift leaves the top byte zero, so the top byte of the result comes from the table entry
// alone. ZeroStepBack relies on that to undo a step.
std::uint32_t crc_step(std::uint32_t c, std::uint8_t b) {
  return (c >> 8) ^ crc_table[(c ^ b) & 0xFFu];
}

// The register run over `bytes` from `c` (no folding: the bytes are folded already).
std::uint32_t crc_run(std::uint32_t c, std::string_view bytes) {
  for (const char b : bytes) c = crc_step(c, static_cast<std::uint8_t>(b));
  return c;
}

// Running the register over L zero bytes is linear in the register, so it is
// four table lookups for any L: crc(c, w) = zeros_L(c) ^ crc(0, w).
struct ZeroRun {
  // t[k][v] is the register after the zero bytes when it began with v in byte k and zero
  // elsewhere. The register is the XOR of its four bytes in place, so the XOR of four entries is
  // the whole answer.
  std::array<std::array<std::uint32_t, 256>, 4> t;

  // Filling the tables takes 1024 runs of `length` steps, which is why find_names builds one
  // ZeroRun per distinct word length and not one per word.
  explicit ZeroRun(std::size_t length) {
    for (int k = 0; k < 4; ++k) {
      for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint32_t c = v << (8 * k);
        for (std::size_t n = 0; n < length; ++n) c = crc_step(c, 0);
        t[k][v] = c;
      }
    }
  }

  std::uint32_t operator()(std::uint32_t c) const {
    return t[0][c & 0xFFu] ^ t[1][(c >> 8) & 0xFFu] ^ t[2][(c >> 16) & 0xFFu] ^ t[3][c >> 24];
  }
};

// One step of the register backwards over a zero byte: the table's entries
// differ in their top byte, which names the entry the step used.
struct ZeroStepBack {
  std::array<std::uint8_t, 256> entry_of_top{};

  ZeroStepBack() {
    for (std::uint32_t i = 0; i < 256; ++i) entry_of_top[crc_table[i] >> 24] = static_cast<std::uint8_t>(i);
  }

  // A forward step over zero gives (c >> 8) ^ crc_table[i], where i is the old low byte. Here the
  // top byte finds i, the XOR takes the entry out again, the shift puts the upper 24 bits back in
  // place and i fills the low byte.
  std::uint32_t operator()(std::uint32_t c, std::size_t count) const {
    for (std::size_t n = 0; n < count; ++n) {
      const std::uint8_t i = entry_of_top[c >> 24];
      c = ((c ^ crc_table[i]) << 8) | i;
    }
    return c;
  }
};

struct Word {
  // The first spelling met among words that fold alike; found names are written with it.
  std::string spelled;
  std::uint32_t alone = 0;  // the register run over the folded word from 0
  std::uint32_t run = 0;    // which ZeroRun its length takes
  std::size_t length = 0;
};

// The register a candidate must hold before its last word (and the suffix)
// to end on a target.
struct Meeting {
  // `state` is a register value; the other three are indexes into the targets, the words and the
  // suffixes.
  std::uint32_t state;
  std::uint32_t target;
  std::uint32_t word;
  std::uint32_t suffix;
};

// Meetings sorted by state, with buckets by the state's top bits: most
// lookups find an empty bucket and stop there.
class MeetingTable {
 public:
  explicit MeetingTable(std::vector<Meeting> meetings) : m_(std::move(meetings)) {
    std::sort(m_.begin(), m_.end(), [](const Meeting& a, const Meeting& b) { return a.state < b.state; });
    // Buckets double until there are at least two per meeting, up to 2^22. With 1000 meetings the
    // loop stops at 11 bits, since 2048 is the first power not below 2000.
    bits_ = 8;
    while (bits_ < 22 && (std::size_t{1} << bits_) < 2 * m_.size()) ++bits_;
    // The extra slot lets each() read start_[h + 1] for the last bucket too. Counts go in one
    // place higher than their bucket, so the running sum below turns start_[h] into the number of
    // meetings in earlier buckets, which is where bucket h begins.
    start_.assign((std::size_t{1} << bits_) + 1, 0);
    for (const Meeting& x : m_) ++start_[bucket(x.state) + 1];
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
  }

  // Calls `f` for each meeting whose state is exactly `state`. A bucket shares only the top bits,
  // so the full comparison is still needed.
  template <class F>
  void each(std::uint32_t state, F&& f) const {
    const std::uint32_t h = bucket(state);
    for (std::uint32_t i = start_[h], e = start_[h + 1]; i < e; ++i) {
      if (m_[i].state == state) f(m_[i]);
    }
  }

 private:
  // The top bits rise with the state, so in the sorted vector a bucket is one unbroken stretch.
  // Taking the low bits instead would break the start_ ranges.
  std::uint32_t bucket(std::uint32_t state) const { return state >> (32 - bits_); }

  std::vector<Meeting> m_;
  unsigned bits_ = 8;
  std::vector<std::uint32_t> start_;
};

// One name as indexes into the lists, not as text. Three words a, b, c joined as "a_bc" have
// underscores = 1 (bit 0, before b) and bare = 1 (between b and c).
struct Hit {
  std::uint32_t target;
  std::uint32_t prefix;
  std::uint32_t suffix;
  std::vector<std::uint32_t> words;
  std::uint32_t bare = 0;         // joins without '_'
  std::uint64_t underscores = 0;  // bit i: '_' before word i + 1
};

struct Search {
  // Held by reference, so the caller's NameSearch must outlive the Search.
  const NameSearch& in;
  std::vector<Word> words;
  std::vector<std::string> prefixes;  // folded
  std::vector<std::string> suffixes;  // folded
  std::vector<ZeroRun> runs;
  MeetingTable plain{{}};        // the last word follows at once
  MeetingTable underscored{{}};  // '_' stands before the last word

  explicit Search(const NameSearch& s) : in(s) {}
};

// Closes `path` with one more word and a suffix wherever `state` is in a table. The path is copied
// for each hit because descend goes on using it. Directly after a prefix there is no join yet, so
// neither an underscore bit nor `bare` is set.
void add_meetings(const Search& s, const Hit& path, std::uint32_t state, std::vector<Hit>& hits) {
  auto hit = [&](const Meeting& m, bool underscore) {
    Hit h = path;
    h.target = m.target;
    h.suffix = m.suffix;
    if (underscore)
      h.underscores |= std::uint64_t{1} << (h.words.size() - 1);
    else if (!h.words.empty())
      ++h.bare;
    h.words.push_back(m.word);
    hits.push_back(std::move(h));
  };
  s.plain.each(state, [&](const Meeting& m) { hit(m, false); });
  // An underscore only stands between two words. The test also keeps words.size() - 1 in hit()
  // from wrapping on an empty path.
  if (!path.words.empty()) s.underscored.each(state, [&](const Meeting& m) { hit(m, true); });
}

// Everything below a node: `path` holds the prefix and the words so far and
// `state` the register after them.
void descend(const Search& s, Hit& path, std::uint32_t state, std::vector<Hit>& hits) {
  add_meetings(s, path, state, hits);
  // add_meetings supplies the last word itself, so a path stops growing one word short of the
  // limit: with join = 3 it holds at most two words.
  if (path.words.size() + 1 >= s.in.join) return;
  for (int underscore = 0; underscore < 2; ++underscore) {
    const std::uint32_t before = underscore != 0 ? crc_step(state, '_') : state;
    // Both ways of joining start from the same path, so what this round changes is put back at its
    // end.
    const std::uint64_t saved = path.underscores;
    const std::uint32_t saved_bare = path.bare;
    if (underscore != 0)
      path.underscores |= std::uint64_t{1} << (path.words.size() - 1);
    else
      ++path.bare;
    for (std::uint32_t w = 0; w < s.words.size(); ++w) {
      const Word& word = s.words[w];
      path.words.push_back(w);
      // The register after the word: the old register run over as many zero bytes as the word is
      // long, XORed with the word's own run from 0. The cost does not depend on the word's length.
      descend(s, path, s.runs[word.run](before) ^ word.alone, hits);
      path.words.pop_back();
    }
    path.underscores = saved;
    path.bare = saved_bare;
  }
}

// The division tests for overflow before multiplying; a zero `a` is let through first, as it would
// divide by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Spells a hit with the caller's prefixes and suffixes, not the folded copies in Search. When the
// caller gave none, the copies hold one empty string at index 0 that the caller's list lacks,
// hence the tests for empty.
std::string hit_name(const Search& s, const Hit& h) {
  std::string name = s.in.prefixes.empty() ? std::string() : s.in.prefixes[h.prefix];
  for (std::size_t i = 0; i < h.words.size(); ++i) {
    if (i > 0 && (h.underscores >> (i - 1) & 1) != 0) name += '_';
    name += s.words[h.words[i]].spelled;
  }
  if (!s.in.suffixes.empty()) name += s.in.suffixes[h.suffix];
  return name;
}

// A task is a prefix with a first word, numbered prefix by prefix: with 5 words, task 13 is prefix
// 2 and word 3. Threads draw tasks in batches of 16 from one counter and write to their own
// vectors, so the hits arrive in no fixed order until find_names sorts them.
void run_tasks(const Search& s, std::size_t task_count, const std::vector<std::uint32_t>& after_prefix,
               std::vector<Hit>& hits) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::vector<Hit>& out) {
    Hit path{};
    for (;;) {
      const std::size_t first = next.fetch_add(16);
      if (first >= task_count) return;
      for (std::size_t task = first; task < std::min(task_count, first + 16); ++task) {
        const auto p = static_cast<std::uint32_t>(task / s.words.size());
        const auto w = static_cast<std::uint32_t>(task % s.words.size());
        const Word& word = s.words[w];
        path = Hit{0, p, 0, {w}, 0, 0};
        descend(s, path, s.runs[word.run](after_prefix[p]) ^ word.alone, out);
      }
    }
  };
  // hardware_concurrency may return 0 when it cannot tell; the max below makes that one thread.
  // The count is also held to the number of tasks and to 256.
  unsigned threads = s.in.threads != 0 ? s.in.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::min<std::size_t>(task_count, 256))));
  // Sized before the first thread starts and not resized after, since the threads hold references
  // to its elements.
  std::vector<std::vector<Hit>> found(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work, std::ref(found[t]));
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there (and this one) take the rest
    }
  }
  // The calling thread works as well, so the search completes even if no other thread could be
  // started.
  work(found[0]);
  for (std::thread& t : pool) t.join();
  for (auto& part : found)
    hits.insert(hits.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

}  // namespace

std::vector<std::string> words_of_list(std::string_view text) {
  std::vector<std::string> words;
  for (const NameLine& line : read_name_lines(text)) {
    std::string_view name = line.name;
    while (!name.empty()) {
      const std::size_t cut = name.find('_');
      // Empty pieces are dropped: "a__b_" gives "a" and "b". Words that occur twice are kept here;
      // find_names passes over the doubles.
      if (cut != 0) words.emplace_back(name.substr(0, cut));
      if (cut == std::string_view::npos) break;
      name.remove_prefix(cut + 1);
    }
  }
  return words;
}

NameSearchResult find_names(const NameSearch& in) {
  Search s(in);
  NameSearchResult result;
  // Filled before the early returns, so the result has an entry for each target even when nothing
  // is searched.
  for (const std::uint32_t t : in.targets) result.found.push_back({t, {}});
  if (in.join == 0 || in.targets.empty()) return result;

  std::unordered_set<std::string> seen;
  std::unordered_map<std::size_t, std::uint32_t> run_of_length;
  for (const std::string& spelled : in.words) {
    std::string folded = fold_name(spelled);
    if (folded.empty() || !seen.insert(folded).second) continue;
    Word w;
    w.spelled = spelled;
    w.alone = crc_run(0, folded);
    w.length = folded.size();
    // Words of one length share a ZeroRun. The index offered is the one the next run will get, and
    // it is used only when the length is new.
    const auto [it, added] = run_of_length.try_emplace(w.length, static_cast<std::uint32_t>(s.runs.size()));
    if (added) s.runs.emplace_back(w.length);
    w.run = it->second;
    s.words.push_back(std::move(w));
  }
  if (s.words.empty()) return result;
  for (const std::string& p : in.prefixes) s.prefixes.push_back(fold_name(p));
  for (const std::string& x : in.suffixes) s.suffixes.push_back(fold_name(x));
  // An empty list becomes one empty string, so the loops over prefixes and suffixes run once
  // instead of not at all.
  if (s.prefixes.empty()) s.prefixes.emplace_back();
  if (s.suffixes.empty()) s.suffixes.emplace_back();

  // Each target run backwards over every last word and suffix.
  const ZeroStepBack back;
  std::vector<Meeting> plain;
  std::vector<Meeting> underscored;
  std::vector<std::string> folded_words;
  for (const Word& w : s.words) folded_words.push_back(fold_name(w.spelled));
  for (std::uint32_t t = 0; t < in.targets.size(); ++t) {
    for (std::uint32_t x = 0; x < s.suffixes.size(); ++x) {
      for (std::uint32_t w = 0; w < s.words.size(); ++w) {
        const std::string tail = folded_words[w] + s.suffixes[x];
        // The wanted register satisfies target = zeros_L(need) ^ crc(0, tail). XORing the tail's
        // run away and stepping back over L zero bytes leaves `need`; the next table goes back one
        // byte more, over the '_'.
        const std::uint32_t need = back(in.targets[t] ^ crc_run(0, tail), tail.size());
        plain.push_back({need, t, w, x});
        underscored.push_back({back(need ^ crc_run(0, "_"), 1), t, w, x});
      }
    }
  }
  s.plain = MeetingTable(std::move(plain));
  s.underscored = MeetingTable(std::move(underscored));

  std::vector<Hit> hits;
  std::vector<std::uint32_t> after_prefix;
  for (std::uint32_t p = 0; p < s.prefixes.size(); ++p) {
    after_prefix.push_back(crc_run(0xFFFFFFFFu, s.prefixes[p]));
    // An empty path meets the table at once, which covers the names of a single word. Names of two
    // words or more come from run_tasks.
    add_meetings(s, Hit{0, p, 0, {}, 0, 0}, after_prefix.back(), hits);
  }
  if (in.join > 1) run_tasks(s, s.prefixes.size() * s.words.size(), after_prefix, hits);

  // Names covered: per prefix and suffix, W^k joins of k words with 2^(k-1) ways to join them.
  std::uint64_t per_pair = 0;
  std::uint64_t joins = 1;
  // With 3 words and join = 2 this adds 3 and 3 * 6 = 18, so 21 names for each prefix and suffix
  // pair.
  for (unsigned k = 1; k <= in.join; ++k) {
    joins = saturating_mul(joins, k == 1 ? s.words.size() : 2 * s.words.size());
    per_pair = saturating_add(per_pair, joins);
  }
  result.candidates = saturating_mul(per_pair, saturating_mul(s.prefixes.size(), s.suffixes.size()));

  using Rank = std::tuple<std::uint32_t, std::size_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          const std::vector<std::uint32_t>&, std::uint64_t>;
  // Bare joins rank ahead of the list order, so "_" joins come first among names of equal word
  // count. The key covers all fields of a hit, which makes the order independent of the threads.
  // The words are held by reference to spare a copy in each comparison.
  auto rank = [](const Hit& h) {
    return Rank{h.target, h.words.size(), h.bare, h.prefix, h.suffix, h.words, h.underscores};
  };
  std::sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) { return rank(a) < rank(b); });
  std::unordered_set<std::string> named;
  for (const Hit& h : hits) {
    std::string name = hit_name(s, h);
    if (path_checksum(name) != in.targets[h.target]) continue;  // cannot happen; the table is the proof
    // Different splits can give one name: "ab" may be a word itself and also "a" joined to "b".
    // The hits are sorted, so the better ranked one stays. The target's index is in the key, so a
    // target listed twice gets its names both times.
    if (!named.insert(std::to_string(h.target) + ':' + fold_name(name)).second) continue;
    result.found[h.target].names.push_back(std::move(name));
  }
  return result;
}

}  // namespace qb
