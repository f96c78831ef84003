// Time of each generator operation at 256 x 256 and 1024 x 1024, run
// through the dispatch with the operation's example parameters on layers
// that already hold a picture (as in a real program).
#include <benchmark/benchmark.h>

#include <string>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"

namespace {

void prepare_canvas(int side) {
    texgen_create(side, side);
    const float noise_row[10] = {0, 8, 1234, 256, 1};
    for (int l = 0; l < tex_layer_count; ++l) {
        float p[10];
        std::copy(std::begin(noise_row), std::end(noise_row), p);
        p[0] = static_cast<float>(l);
        p[2] = static_cast<float>(1000 + l);
        texgen_run_op(0, p);
    }
}

void run_operation(benchmark::State& state, const TexOp* op) {
    const int side = static_cast<int>(state.range(0));
    prepare_canvas(side);
    for (auto _ : state) {
        texgen_run_op(op->opcode, op->example);
        benchmark::DoNotOptimize(tex_layer(tex_result_layer).data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(side) * side);
    texgen_release();
}

const bool registered = [] {
    for (const TexOp& op : tex_ops()) {
        const std::string name = std::to_string(op.opcode) + "_" + op.name;
        benchmark::RegisterBenchmark(name.c_str(), run_operation, &op)
            ->Arg(256)
            ->Arg(1024)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
