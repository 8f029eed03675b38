// In-process benchmarks: the compressor (fast search and the plain window
// scan it must equal) on script text, a QB file and the shapes that stress a
// match search; the decoder; compile and decompile. Inputs are generated here.
#include <benchmark/benchmark.h>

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
#include "pre/codec.hpp"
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
