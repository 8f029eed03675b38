// In-process benchmarks: the compressor (fast search and the plain window
// scan it must equal) on script text, a QB file and the shapes that stress a
// match search; the decoder; compile and decompile; the name finder against a
// plain loop that hashes each candidate whole with zlib. Inputs are generated
// here.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec_plain.hpp"
#include "codec_shapes.hpp"
#include "common/console.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "format/format.hpp"
#include "names/find.hpp"
#include "names/lines.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "qb/dictionary.hpp"
#include "script_gen.hpp"

namespace {

using qb::Bytes;

constexpr std::size_t mib = std::size_t{1} << 20;
// The plain scan needs seconds per MiB on the worst shapes: they get less.
constexpr std::size_t shape_size = std::size_t{1} << 16;

const std::string& script_text() {
  static const std::string text = qbbench::make_script(mib, 1);
  return text;
}

const Bytes& script_bytes() {
  static const Bytes bytes(script_text().begin(), script_text().end());
  return bytes;
}

// A QB file of about 1 MiB, compiled from generated script text.
const Bytes& qb_file() {
  static const Bytes bytes = [] {
    qb::Console con;
    qb::CompileOutput out = qb::compile_text(qbbench::make_script(mib * 27 / 10, 2), false, con);
    if (out.status != 0) throw std::runtime_error("generated script does not compile");
    return out.bytes;
  }();
  return bytes;
}

void compress(benchmark::State& state, const Bytes* in, bool plain) {
  for (auto _ : state) {
    Bytes out = plain ? qb::pre_compress_plain(*in) : qb::pre_compress(*in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
}

void decompress(benchmark::State& state, const Bytes* in) {
  const Bytes stream = qb::pre_compress(*in);
  for (auto _ : state) {
    qb::DecodeResult r = qb::pre_decompress(stream, static_cast<std::uint32_t>(in->size()));
    benchmark::DoNotOptimize(r.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->size()));
}

void compile(benchmark::State& state) {
  const std::string& text = script_text();
  for (auto _ : state) {
    qb::Console con;
    qb::CompileOutput out = qb::compile_text(text, false, con);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Formatting: the text compiled twice (as it is and as laid out) and laid out once.
void format(benchmark::State& state) {
  const std::string& text = script_text();
  for (auto _ : state) {
    qb::FormatRequest request;
    request.text = text;
    qb::FormatOutput out = qb::format_source(request);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void decompile(benchmark::State& state) {
  const Bytes& in = qb_file();
  // The text goes where the command line sends it, in pieces, not into one string.
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    qb::Console con(sink);
    std::string table;
    qb::decompile_bytes(in, "bench.qb", false, false, con, table);
    benchmark::DoNotOptimize(table.data());
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

struct NamedShape {
  const char* name;
  qbtest::MakeBytes make;
};

const NamedShape shapes[] = {
    {"one_byte", qbtest::one_byte},
    {"period_4095", qbtest::periodic<4095>},
    {"period_4096", qbtest::periodic<4096>},
    {"period_4097", qbtest::periodic<4097>},
    {"near_matches", qbtest::near_matches},
    {"random", qbtest::random_bytes},
    {"two_letters", qbtest::two_letters},
    {"long_runs", qbtest::long_runs},
    {"sparse_changes_12", qbtest::sparse_changes<12>},
    {"sparse_changes_200", qbtest::sparse_changes<200>},
    {"word_salad", qbtest::script_text},
    {"mixed", qbtest::mixed},
};

// The finder's case: 5,000 words, joins of two, one target (a join that is
// there to be found).
const qb::NameSearch& word_search() {
  static const qb::NameSearch search = [] {
    qb::NameSearch s;
    std::mt19937 rng(5000);
    while (s.words.size() < 5000) {
      std::string w(3 + rng() % 8, 'a');
      for (char& c : w) c = static_cast<char>('a' + rng() % 26);
      s.words.push_back(w);
    }
    s.join = 2;
    s.targets = {qb::path_checksum(s.words[1234] + "_" + s.words[4321])};
    return s;
  }();
  return search;
}

void find_names(benchmark::State& state) {
  std::uint64_t covered = 0;
  for (auto _ : state) {
    const qb::NameSearchResult r = qb::find_names(word_search());
    if (r.found[0].names.empty()) throw std::runtime_error("the finder missed its target");
    covered += r.candidates;
  }
  state.counters["candidates"] = benchmark::Counter(static_cast<double>(covered), benchmark::Counter::kIsRate);
}

// Every candidate spelled out and hashed from its first byte, on one core.
void find_names_plain(benchmark::State& state) {
  const qb::NameSearch& s = word_search();
  std::vector<std::string> words;
  for (const std::string& w : s.words) words.push_back(qb::fold_name(w));
  const uLong target = s.targets[0] ^ 0xFFFFFFFFu;  // zlib's CRC-32 has the final inversion
  std::uint64_t covered = 0;
  for (auto _ : state) {
    std::uint64_t hits = 0;
    char buffer[64];
    auto check = [&](std::size_t size) {
      hits += crc32(0, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(size)) == target;
      ++covered;
    };
    for (const std::string& a : words) {
      a.copy(buffer, a.size());
      check(a.size());
      for (const std::string& b : words) {
        b.copy(buffer + a.size(), b.size());
        check(a.size() + b.size());
        buffer[a.size()] = '_';
        b.copy(buffer + a.size() + 1, b.size());
        check(a.size() + 1 + b.size());
      }
    }
    if (hits == 0) throw std::runtime_error("the plain loop missed its target");
    benchmark::DoNotOptimize(hits);
  }
  state.counters["candidates"] = benchmark::Counter(static_cast<double>(covered), benchmark::Counter::kIsRate);
}

void register_all() {
  static std::vector<Bytes> shape_inputs;
  shape_inputs.reserve(std::size(shapes));
  for (const auto& s : shapes) {
    std::mt19937 rng(20240611);
    shape_inputs.push_back(s.make(rng, shape_size));
  }
  const std::pair<const char*, const Bytes*> texts[] = {{"script_text", &script_bytes()}, {"qb", &qb_file()}};
  for (const auto& [name, in] : texts) {
    benchmark::RegisterBenchmark((std::string("compress/") + name + "/fast").c_str(), compress, in, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("compress/") + name + "/plain").c_str(), compress, in, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("decompress/") + name).c_str(), decompress, in)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("compile/script_text", compile)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("decompile/qb", decompile)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("format/script_text", format)->Unit(benchmark::kMillisecond);
  // Wall-clock time: the finder's work is spread over threads.
  benchmark::RegisterBenchmark("find_names/5000_words_join2", find_names)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("find_names/5000_words_join2/zlib_one_core", find_names_plain)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  for (std::size_t k = 0; k < std::size(shapes); ++k) {
    const Bytes* in = &shape_inputs[k];
    benchmark::RegisterBenchmark((std::string("compress/") + shapes[k].name + "/fast").c_str(), compress, in, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("compress/") + shapes[k].name + "/plain").c_str(), compress, in, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
